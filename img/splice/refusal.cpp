#include "img/splice/refusal.h"

namespace img {

std::string_view describe(SpliceRefusal reason)
{
    switch (reason) {
    case SpliceRefusal::None:
        return "spliced";
    case SpliceRefusal::Unspecified:
        return "not a page the splice handles";
    }
    return "unknown reason";
}

} // namespace img
