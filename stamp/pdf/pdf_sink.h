#pragma once

// A qpdf pipeline that hands every byte written to it to a function of
// ours: the stamped document goes to a file we opened and check ourselves
// (or to memory), never through a handle of qpdf's whose errors we cannot
// see.

#include <qpdf/Pipeline.hh>

#include <cstdint>
#include <functional>
#include <span>
#include <utility>

namespace stamp {

class SinkPipeline : public Pipeline {
public:
    using Sink = std::function<void(std::span<const uint8_t>)>;
    explicit SinkPipeline(Sink sink)
        : Pipeline("norvel-stamp output", nullptr)
        , m_sink(std::move(sink))
    {
    }
    void write(unsigned char const* data, size_t len) override
    {
        if (len)
            m_sink({data, len});
    }
    void finish() override {}

private:
    Sink m_sink;
};

} // namespace stamp
