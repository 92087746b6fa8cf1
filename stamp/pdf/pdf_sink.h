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
#include <vector>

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

// The same, gathering what qpdf writes (often a few bytes at a time) into
// pieces of `piece` bytes before handing them on. handOnRest() hands on
// the rest and must be called when the writer is done: what is still
// gathered when the pipeline is destroyed is dropped. (qpdf calls finish()
// where it may not throw, so finish() hands on nothing.)
class GatheringSinkPipeline : public Pipeline {
public:
    using Sink = std::function<void(std::span<const uint8_t>)>;
    explicit GatheringSinkPipeline(Sink sink, size_t piece = size_t(1) << 18)
        : Pipeline("norvel-stamp output", nullptr)
        , m_sink(std::move(sink))
        , m_piece(piece == 0 ? 1 : piece)
    {
        m_gathered.reserve(m_piece);
    }
    void write(unsigned char const* data, size_t len) override
    {
        if (len >= m_piece) {
            handOn();
            m_sink({data, len});
            return;
        }
        if (m_gathered.size() + len > m_piece)
            handOn();
        m_gathered.insert(m_gathered.end(), data, data + len);
    }
    void finish() override {}
    void handOnRest() { handOn(); }

private:
    void handOn()
    {
        if (m_gathered.empty())
            return;
        // Cleared first: a sink that throws leaves nothing to hand on twice.
        std::vector<uint8_t> piece;
        piece.swap(m_gathered);
        m_gathered.reserve(m_piece);
        m_sink(piece);
    }

    Sink m_sink;
    size_t m_piece;
    std::vector<uint8_t> m_gathered;
};

} // namespace stamp
