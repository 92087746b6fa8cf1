// Inflates the image data of every photo with our inflater, zlib and
// libdeflate, and unfilters it; prints MB/s of output and the ratios. Two
// streams that are not pictures go with them: text (the decoder's own
// sources) deflated at level 1, and a binary (this program) at level 6.
//
//   build-png/bin/png_bench --benchmark_repetitions=5 --benchmark_min_time=0.2s
//
// The closing table takes the median of the repetitions.

#include "png/inflate.h"
#include "png/interlace.h"
#include "png/unfilter.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// Benchmarks decoding of DEFLATE streams. `images()` builds a static list once: PNG photos, whose
// IDAT chunks are joined, stripped of the zlib header and inflated by our own inflater to give the
// reference output, plus two non-picture streams deflated with zlib. `main` registers six kinds of
// benchmark per entry: our inflater whole, check-only and in pieces, then zlib, libdeflate, and
// unfiltering for pictures only. Each benchmark gets a pointer into that list, checks its last
// result against the reference after the loop, and counts the bytes produced. `TableReporter`
// records each benchmark's rate, preferring the median, and `main` prints the ratios from it.
struct Image {
    std::string name;
    // False only for the two deflated streams; those get no Unfilter benchmark, and their geometry
    // stays default.
    bool picture = true;
    png::ImageGeometry geometry;
    // IHDR byte 12; a value of 1 adds Height bytes to expectedSize and sends unfiltering through
    // DeinterlaceImage.
    int interlacing = 0;
    png::ByteArray stream;   // image data without the two zlib header bytes
    png::ByteArray inflated; // what the stream decodes to
    int32_t expectedSize = 0;
};

// Reads four bytes most significant first, as PNG stores lengths and sizes; 00 00 01 00 gives 256.
uint32_t bigEndian(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

Image readImage(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Image image;
    image.name = path.stem().string();
    std::vector<uint8_t> idat;
    // Starts past the 8-byte signature; each chunk is a 4-byte length, 4-byte type, data and
    // 4-byte CRC, hence 12 + length per step.
    for (size_t pos = 8; pos + 12 <= bytes.size();) {
        const uint32_t length = bigEndian(&bytes[pos]);
        // A chunk claiming more bytes than the file holds ends the scan, keeping the IDAT data
        // gathered so far.
        if (pos + 12 + length > bytes.size())
            break;
        const std::string type(bytes.begin() + static_cast<long>(pos + 4), bytes.begin() + static_cast<long>(pos + 8));
        const uint8_t* data = &bytes[pos + 8];
        if (type == "IHDR") {
            // Width and height sit at offsets 0 and 4, and the two single bytes at 8 and 9; the
            // last member is set to 0.
            image.geometry = {static_cast<int32_t>(bigEndian(data)), static_cast<int32_t>(bigEndian(data + 4)),
                              data[8], data[9], 0};
            image.interlacing = data[12];
        } else if (type == "IDAT") {
            // Image data may be split over several IDAT chunks; they are joined in file order into
            // one stream.
            idat.insert(idat.end(), data, data + length);
        }
        pos += 12 + length;
    }
    // Dropping the 2-byte zlib header leaves raw DEFLATE, the same form the deflated streams and
    // every decoder here read.
    image.stream.assign(idat.begin() + 2, idat.end());
    // For example, RowLength 3001 and height 1000 give 3,001,000; an interlaced image adds 1000
    // more.
    image.expectedSize = png::RowLength(image.geometry) * image.geometry.Height +
                         (image.interlacing == 1 ? image.geometry.Height : 0);
    png::Inflater inflater;
    // The reference output comes from our inflater, decoding a copy in place; `expected` is a
    // separate variable because Inflate takes it by reference.
    image.inflated = image.stream;
    int32_t expected = image.expectedSize;
    inflater.Inflate(image.inflated, expected);
    return image;
}

std::vector<uint8_t> readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Raw DEFLATE of `bytes` at `level`, as zlib writes it.
Image deflated(const std::string& name, const std::vector<uint8_t>& bytes, int level)
{
    Image image;
    image.name = name;
    image.picture = false;
    z_stream z{};
    // windowBits -15 writes raw DEFLATE with no zlib header or trailer, matching the stripped PNG
    // streams.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the buffer for the worst case, so a single Z_FINISH call can finish the
    // stream.
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(bytes.size())));
    z.next_in = const_cast<uint8_t*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // total_out trims the buffer to the compressed length actually written.
    out.resize(z.total_out);
    deflateEnd(&z);
    image.stream.assign(out.begin(), out.end());
    // The uncompressed input is itself the expected decode.
    image.inflated.assign(bytes.begin(), bytes.end());
    image.expectedSize = static_cast<int32_t>(bytes.size());
    return image;
}

std::vector<Image>& images()
{
    // Built on the first call only; the benchmarks keep pointers to these elements, so the list
    // must not change afterwards.
    static std::vector<Image> all = [] {
        std::vector<Image> list;
        std::vector<uint8_t> text;
        std::vector<std::filesystem::path> sources;
        for (const auto& entry : std::filesystem::directory_iterator(NORVEL_SOURCE_DIR "/png"))
            sources.push_back(entry.path());
        // directory_iterator order is unspecified, so sorting keeps the concatenated text, and
        // thus its compressed stream, the same from run to run.
        std::sort(sources.begin(), sources.end());
        for (const auto& source : sources) {
            const std::vector<uint8_t> bytes = readAll(source);
            text.insert(text.end(), bytes.begin(), bytes.end());
        }
        list.push_back(deflated("~text-level1", text, 1));
        // /proc/self/exe is the running executable on Linux.
        list.push_back(deflated("~binary-level6", readAll("/proc/self/exe"), 6));
        for (const auto& entry : std::filesystem::directory_iterator(NORVEL_TESTDATA "/photos")) {
            if (entry.path().extension() == ".png")
                list.push_back(readImage(entry.path()));
        }
        // '~' sorts after letters and digits, so the two streams usually come after the photos in
        // the table.
        std::sort(list.begin(), list.end(), [](const Image& a, const Image& b) { return a.name < b.name; });
        return list;
    }();
    return all;
}

void ours(benchmark::State& state, const Image* image)
{
    png::Inflater inflater;
    png::ByteArray data;
    for (auto _ : state) {
        // Handing the stream over in `data` is not part of the decode: the
        // peers are given theirs in place.
        state.PauseTiming();
        // Inflate replaces `data` with its output, so each iteration needs a fresh copy of the
        // stream.
        data.assign(image->stream.begin(), image->stream.end());
        state.ResumeTiming();
        // A fresh copy each time, since Inflate takes the expected size by reference.
        int32_t expected = image->expectedSize;
        inflater.Inflate(data, expected);
        benchmark::DoNotOptimize(data.data());
    }
    // Only the last iteration's output is compared.
    if (data != image->inflated)
        state.SkipWithError("output differs");
    // Counting decoded bytes makes the rate MB/s of output, comparable across streams with
    // different ratios.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image->inflated.size()));
}

// What a whole decode would do, found without keeping the output.
void check(benchmark::State& state, const Image* image)
{
    png::Inflater inflater;
    png::InflateVerdict verdict;
    for (auto _ : state) {
        // The verdict from the last iteration is the one checked below.
        verdict = inflater.Check(image->stream, image->expectedSize);
        benchmark::DoNotOptimize(verdict);
    }
    if (verdict.fails || verdict.outputLength != static_cast<int64_t>(image->inflated.size()))
        state.SkipWithError("check differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image->inflated.size()));
}

// The decode in pieces, each piece read once as a consumer would.
void pieces(benchmark::State& state, const Image* image)
{
    // Summing every byte forces each piece to be read; the sum carries over between iterations and
    // is never reset.
    struct Sum : png::InflateSink {
        uint64_t sum = 0;
        void Take(std::span<const uint8_t> piece) override
        {
            for (uint8_t b : piece)
                sum += b;
        }
    };
    png::Inflater inflater;
    Sum sink;
    int64_t length = 0;
    for (auto _ : state) {
        bool refused = false;
        // `refused` and `length` are filled in by the call; only the length from the last
        // iteration is checked.
        inflater.InflateInPieces(image->stream, image->expectedSize, sink, refused, length);
        benchmark::DoNotOptimize(sink.sum);
    }
    if (length != static_cast<int64_t>(image->inflated.size()))
        state.SkipWithError("output length differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image->inflated.size()));
}

void zlib(benchmark::State& state, const Image* image)
{
    z_stream z{};
    inflateInit2(&z, -15); // raw DEFLATE, as ours reads it
    png::ByteArray out(image->inflated.size());
    for (auto _ : state) {
        // The decoder state is allocated once and reset here, so allocation stays outside the
        // timed loop.
        inflateReset(&z);
        z.next_in = const_cast<uint8_t*>(image->stream.data());
        z.avail_in = static_cast<uInt>(image->stream.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // The output buffer already holds the whole result, so any return other than Z_STREAM_END
        // counts as failure.
        if (inflate(&z, Z_FINISH) != Z_STREAM_END)
            state.SkipWithError("zlib failed");
        benchmark::DoNotOptimize(out.data());
    }
    inflateEnd(&z);
    if (out != image->inflated)
        state.SkipWithError("output differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image->inflated.size()));
}

void libdeflate(benchmark::State& state, const Image* image)
{
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    png::ByteArray out(image->inflated.size());
    for (auto _ : state) {
        size_t actual = 0;
        if (libdeflate_deflate_decompress(d, image->stream.data(), image->stream.size(), out.data(), out.size(),
                                          &actual) != LIBDEFLATE_SUCCESS)
            state.SkipWithError("libdeflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(d);
    if (out != image->inflated)
        state.SkipWithError("output differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image->inflated.size()));
}

void unfilter(benchmark::State& state, const Image* image)
{
    std::vector<uint8_t> rows;
    for (auto _ : state) {
        // Both functions start from the reference inflated bytes, so this times unfiltering alone.
        rows = image->interlacing == 1 ? png::DeinterlaceImage(image->inflated, image->geometry)
                                       : png::UnfilterImage(image->inflated, image->geometry);
        benchmark::DoNotOptimize(rows.data());
    }
    // Unlike the inflate benchmarks, this counts the bytes of unfiltered rows.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}

// Collects each run's throughput for the closing table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With --benchmark_repetitions the median stands for the benchmark.
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end())
                continue;
            const std::string name = run.run_name.str();
            // Aggregates and plain runs are keyed by the same run name, so a median replaces the
            // earlier per-repetition value.
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median")
                    mbPerSecond[name] = it->second.value / 1e6;
            } else if (!mbPerSecond.count(name) || !repeated) {
                mbPerSecond[name] = it->second.value / 1e6;
            }
            // Once any run is repeated, this stays true for all later benchmarks.
            repeated = repeated || run.repetitions > 1;
        }
    }
    std::map<std::string, double> mbPerSecond;

private:
    bool repeated = false;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    for (const Image& image : images()) {
        // `&image` points into the static list, which outlives RunSpecifiedBenchmarks.
        benchmark::RegisterBenchmark(("Inflate/" + image.name).c_str(), ours, &image)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Check/" + image.name).c_str(), check, &image)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("InPieces/" + image.name).c_str(), pieces, &image)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("zlib/" + image.name).c_str(), zlib, &image)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("libdeflate/" + image.name).c_str(), libdeflate, &image)
            ->Unit(benchmark::kMillisecond);
        if (image.picture)
            benchmark::RegisterBenchmark(("Unfilter/" + image.name).c_str(), unfilter, &image)
                ->Unit(benchmark::kMillisecond);
    }
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // A benchmark with no recorded rate reads as 0.
    auto rate = [&](const std::string& name) {
        const auto it = reporter.mbPerSecond.find(name);
        return it == reporter.mbPerSecond.end() ? 0.0 : it->second;
    };
    std::printf("\n%-36s %10s %10s %10s %9s %11s %10s\n", "image (MB/s of output)", "Inflate", "zlib",
                "libdeflate", "vs zlib", "vs libdefl.", "Unfilter");
    for (const Image& image : images()) {
        const double ours = rate("Inflate/" + image.name);
        const double z = rate("zlib/" + image.name);
        const double ld = rate("libdeflate/" + image.name);
        // Entries without an Inflate rate, such as those excluded by a filter, are left out of the
        // table.
        if (ours == 0.0)
            continue;
        // A peer rate of 0 prints a ratio of 0 instead of dividing by zero.
        std::printf("%-36s %10.0f %10.0f %10.0f %8.2fx %10.2fx %10.0f\n", image.name.c_str(), ours, z, ld,
                    z > 0 ? ours / z : 0.0, ld > 0 ? ours / ld : 0.0, rate("Unfilter/" + image.name));
    }
    benchmark::Shutdown();
    return 0;
}
