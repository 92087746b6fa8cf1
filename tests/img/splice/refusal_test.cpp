#include "img/splice/refusal.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace {

TEST(SpliceRefusalTest, EveryReasonHasAWordingOfItsOwn)
{
    // The user reads these after "img -v": one lower-case line each, no two
    // alike, none left to the fallback.
    using R = img::SpliceRefusal;
    std::set<std::string> seen;
    for (int v = static_cast<int>(R::None); v <= static_cast<int>(R::OverMemoryLimit); ++v) {
        const std::string text(img::describe(static_cast<R>(v)));
        SCOPED_TRACE(v);
        EXPECT_NE(text, "unknown reason");
        ASSERT_FALSE(text.empty());
        EXPECT_FALSE(std::isupper(static_cast<unsigned char>(text[0])));
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_TRUE(seen.insert(text).second) << text;
    }
}

} // namespace
