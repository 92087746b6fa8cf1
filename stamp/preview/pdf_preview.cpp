/*
 * Draws the preview sheet for a stamped PDF. qpdf first reads each stamped page's shown size and
 * checks its images against the memory budget. A renderer module, opened at run time, then draws
 * the strips in forked child processes, each limited in address space and in processor time per
 * page. Children stream header-plus-payload records over a pipe. The parent polls the pipes, fills
 * one outcome per request, and retries the requests left undone when a child dies on a page.
 * Refused, failed or undrawn pages become grey strips with a warning, and sheetPng assembles the
 * rest.
 */
#include "stamp/preview/pdf_preview.h"
#include "stamp/seal/seal.h"

#include "img/core/budget.h"
#include "img/core/error.h"
#include "platform/program_folder.h"
#include "stamp/core/error.h"
#include "stamp/preview/pdf_render.h"
#include "stamp/preview/preview.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Set for sanitizer builds. runChild then skips both the address-space limit and the redirect of
// stderr.
#define NORVEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define NORVEL_SANITIZED 1
#endif
#endif

namespace stamp {

namespace {

// The renderer module lies beside the program in the build tree and in
// PREFIX/lib/norvel-seal once installed; it is opened by its full path.
NorvelRenderStrips loadRenderer(const std::string& label)
{
    // The static initialiser runs once, on the first call, and opens the first candidate path that
    // exists. A null result is kept too, so later calls fail the same way without searching again.
    static void* module = [] {
        void* opened = nullptr;
        for (const auto& candidate : platform::privateFileCandidates(NORVEL_RENDER_MODULE))
            if (!opened && std::filesystem::exists(candidate))
                opened = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        return opened;
    }();
    if (!module) {
        // dlerror holds the last dlopen failure. It is null when no candidate existed and dlopen
        // was never called, and that null selects the fallback text.
        const char* why = ::dlerror();
        throw StampError(label + ": cannot load the PDF renderer for the preview (" NORVEL_RENDER_MODULE "): " +
                         (why ? why : "not found beside the program nor in its lib/norvel-seal folder"));
    }
    auto render = reinterpret_cast<NorvelRenderStrips>(::dlsym(module, NORVEL_RENDER_SYMBOL));
    if (!render)
        throw StampError(label + ": the PDF renderer for the preview lacks " NORVEL_RENDER_SYMBOL);
    return render;
}

// ---- The page's size and what it holds, read with qpdf ----

QPDFObjectHandle::Rectangle normal(QPDFObjectHandle::Rectangle r)
{
    // PDF rectangles may list their corners in either order. Sorting each axis gives llx <= urx
    // and lly <= ury.
    return {std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx), std::max(r.lly, r.ury)};
}

// The page's size as it is shown, in points: the CropBox clipped to the
// MediaBox, sides swapped for a quarter turn.
std::pair<double, double> shownSize(QPDFPageObjectHelper& page)
{
    QPDFObjectHandle media = page.getMediaBox();
    if (!media.isRectangle())
        return {0, 0};
    QPDFObjectHandle::Rectangle r = normal(media.getArrayAsRectangle());
    QPDFObjectHandle crop = page.getCropBox();
    if (crop.isRectangle()) {
        const QPDFObjectHandle::Rectangle c = normal(crop.getArrayAsRectangle());
        // The shown area is the intersection of CropBox and MediaBox. When they do not overlap,
        // the max with zero below turns the negative extent into a size of zero.
        r = {std::max(r.llx, c.llx), std::max(r.lly, c.lly), std::min(r.urx, c.urx), std::min(r.ury, c.ury)};
    }
    const double width = std::max(0.0, r.urx - r.llx), height = std::max(0.0, r.ury - r.lly);
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    long long turn = rotate.isInteger() ? rotate.getIntValue() : 0;
    // Normalises any Rotate value into 0..359: -90 becomes ((-90 % 360) + 360) % 360 = 270, so
    // width and height swap.
    turn = ((turn % 360) + 360) % 360;
    return turn == 90 || turn == 270 ? std::make_pair(height, width) : std::make_pair(width, height);
}

// The first image the page draws (through its forms and patterns too)
// whose pixels alone would take more than `budget`, described.
class ImageCheck {
public:
    explicit ImageCheck(uint64_t budget)
        : m_budget(budget)
    {
    }

    // Checks each stream under /XObject and /Pattern in turn: its own dictionary, then its soft
    // mask's, then its nested /Resources one level deeper. The walk stops at depth 32, and m_seen
    // skips indirect streams already visited, so shared or cyclic forms are walked once. It
    // returns the first image over budget.
    std::optional<std::string> inResources(QPDFObjectHandle resources, int depth = 0)
    {
        if (!resources.isDictionary() || depth > 32)
            return std::nullopt;
        for (const char* kind : {"/XObject", "/Pattern"}) {
            QPDFObjectHandle named = resources.getKey(kind);
            if (!named.isDictionary())
                continue;
            for (const std::string& key : named.getKeys()) {
                QPDFObjectHandle o = named.getKey(key);
                if (!o.isStream())
                    continue;
                if (o.isIndirect() && !m_seen.insert(o.getObjGen()).second)
                    continue;
                QPDFObjectHandle dict = o.getDict();
                if (auto found = inImage(dict))
                    return found;
                if (auto found = inImage(dict.getKey("/SMask").isStream() ? dict.getKey("/SMask").getDict()
                                                                           : QPDFObjectHandle::newNull()))
                    return found;
                if (auto found = inResources(dict.getKey("/Resources"), depth + 1))
                    return found;
            }
        }
        return std::nullopt;
    }

private:
    std::optional<std::string> inImage(QPDFObjectHandle dict) const
    {
        if (!dict.isDictionary() || !dict.getKey("/Subtype").isNameAndEquals("/Image"))
            return std::nullopt;
        QPDFObjectHandle w = dict.getKey("/Width"), h = dict.getKey("/Height");
        if (!w.isInteger() || !h.isInteger())
            return std::nullopt;
        const long long width = w.getIntValue(), height = h.getIntValue();
        if (width <= 0 || height <= 0)
            return std::nullopt;
        // Drawn at any scale, every one of its pixels is decoded.
        const double bytes = static_cast<double>(width) * static_cast<double>(height) * 4;
        if (bytes <= static_cast<double>(m_budget))
            return std::nullopt;
        return "it draws an image of " + std::to_string(width) + "x" + std::to_string(height) +
               " pixels, more than the memory budget allows";
    }

    uint64_t m_budget;
    std::set<QPDFObjGen> m_seen;
};

// A page drawn at the sheet's scale whole when it takes no more than this.
constexpr uint64_t kWholePageBytes = 32u << 20;

// ---- Drawing in child processes ----

// What a renderer process sends back, each a header and `length` bytes.
enum RecordKind : int32_t { kBegins = 1, kRendered, kFailed, kMessage, kUnopened };
// Written raw through the pipe and read back with memcpy. The child is a fork of the same program,
// so both sides share the layout. `length` payload bytes follow each header: pixels for kRendered,
// text for the other kinds.
struct RecordHeader {
    int32_t kind;
    // -1 for records not tied to a request, that is kMessage and kUnopened.
    int32_t index; // into the whole request list
    int32_t width, height;
    uint32_t length;
};

// Retries on EINTR and continues after short writes. Returns false on any other error or when a
// write reports zero bytes.
bool writeAll(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Handed to the renderer as the callbacks' void* context. `indices` maps the renderer's 0-based
// local request numbers back to positions in the whole request list.
struct ChildContext {
    int fd = -1;
    const std::vector<int>* indices = nullptr; // this child's requests in the whole list
    int cpuSecondsPerPage = 0;
};

// A failed write ends the child at once with status 3, because the parent can no longer be told
// anything. The parent then reports that exit status for the page it had begun.
void send(const ChildContext& c, int32_t kind, int local, int width, int height, const void* data, size_t size)
{
    const RecordHeader h{kind, local < 0 ? -1 : (*c.indices)[static_cast<size_t>(local)], width, height,
                         static_cast<uint32_t>(size)};
    if (!writeAll(c.fd, &h, sizeof h) || (size > 0 && !writeAll(c.fd, data, size)))
        ::_exit(3);
}

void childBegins(void* context, int index)
{
    const auto& c = *static_cast<ChildContext*>(context);
    // Each page may take so much processor time from here; past it the
    // kernel ends the process (SIGXCPU) and the parent sees which page.
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    rlimit cpu{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    // The soft limit is time used so far plus the page's allowance. With 5 s used and 10 s allowed
    // it becomes 16 s; the + 1 absorbs the sub-second part dropped from tv_sec.
    const rlim_t soft = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec + 1 + c.cpuSecondsPerPage);
    // The soft limit may not exceed the hard limit, so it is capped there unless the hard limit is
    // unlimited.
    cpu.rlim_cur = cpu.rlim_max == RLIM_INFINITY ? soft : std::min(soft, cpu.rlim_max);
    ::setrlimit(RLIMIT_CPU, &cpu);
    // Sent only after the limit is set. The parent's `current` then names this page if the child
    // dies while drawing it.
    send(c, kBegins, index, 0, 0, nullptr, 0);
}

void childRendered(void* context, int index, int width, int height, const uint8_t* rgba)
{
    // The payload is width x height x 4 bytes, a length that parse checks exactly.
    send(*static_cast<ChildContext*>(context), kRendered, index, width, height, rgba,
         static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
}

void childFailed(void* context, int index, const char* reason)
{
    send(*static_cast<ChildContext*>(context), kFailed, index, 0, 0, reason, std::strlen(reason));
}

void childMessage(void* context, const char* message)
{
    send(*static_cast<ChildContext*>(context), kMessage, -1, 0, 0, message, std::strlen(message));
}

[[maybe_unused]] uint64_t addressSpaceInUse()
{
    // The first field of statm is the program's total size in pages; multiplied by the page size
    // it gives bytes. Returns 0 when the file is unreadable, and the child's limit is then
    // memoryBytes alone.
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[128] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    return std::strtoull(text, nullptr, 10) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

[[noreturn]] void runChild(NorvelRenderStrips render, const std::string& path,
                           const std::vector<NorvelStripRequest>& requests, const std::vector<int>& indices,
                           double dpi, int fd, [[maybe_unused]] uint64_t memoryBytes, int cpuSecondsPerPage)
{
    // The parent deals with interruptions and removes its temporaries.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    // Children killed by their limits leave no core files.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
#ifndef NORVEL_SANITIZED
    // What it maps beyond what it inherited; sanitizers reserve terabytes
    // of shadow address space, so their builds go without this limit.
    rlimit as{};
    ::getrlimit(RLIMIT_AS, &as);
    // The limit is what is already mapped plus this child's share of the budget: 300 MB mapped
    // plus a 1 GB share gives 1.3 GB. It is applied only when it stays below the hard limit.
    const rlim_t wanted = static_cast<rlim_t>(addressSpaceInUse() + memoryBytes);
    if (as.rlim_max == RLIM_INFINITY || wanted < as.rlim_max) {
        as.rlim_cur = wanted;
        ::setrlimit(RLIMIT_AS, &as);
    }
    // Whatever poppler prints past its error function (its allocator's
    // last words) is not the user's business.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
#endif
    // Copies this child's requests into a contiguous array. The renderer numbers them 0..n-1, and
    // send maps those numbers back through `indices`.
    std::vector<NorvelStripRequest> mine;
    for (int i : indices)
        mine.push_back(requests[static_cast<size_t>(i)]);
    ChildContext context{fd, &indices, cpuSecondsPerPage};
    const NorvelStripCallbacks callbacks{&context, childBegins, childRendered, childFailed, childMessage};
    char error[512] = "";
    // A nonzero return means the document could not be opened, and the error text goes to the
    // parent as kUnopened. _exit leaves without running the destructors and exit handlers copied
    // from the parent.
    if (render(path.c_str(), mine.data(), static_cast<int>(mine.size()), dpi, &callbacks, error, sizeof error) != 0)
        send(context, kUnopened, -1, 0, 0, error, std::strlen(error));
    ::_exit(0);
}

struct Outcome {
    std::optional<img::RgbaImage> strip;
    std::string reason; // why there is none
};

// `buffer` holds bytes read but not yet forming a whole record. `current` is the last begun
// request, which collect blames when the child dies before finishing it.
struct Child {
    pid_t pid = -1;
    int fd = -1;
    std::vector<int> indices;
    std::string buffer;
    int current = -1;          // begun, not yet finished
    std::set<int> finished;    // rendered or failed
    std::string unopened;      // why the document could not be opened
};

class Renderers {
public:
    // Kills and reaps any child still running, for instance when collect throws.
    ~Renderers()
    {
        for (Child& c : m_children)
            end(c, true);
    }

    void start(NorvelRenderStrips render, const std::string& path, const std::vector<NorvelStripRequest>& requests,
               std::vector<int> indices, double dpi, uint64_t memoryBytes, int cpuSecondsPerPage)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw StampError(std::string("cannot start the preview's renderer: ") + std::strerror(errno));
        const pid_t pid = ::fork();
        if (pid < 0) {
            const int e = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            throw StampError(std::string("cannot start the preview's renderer: ") + std::strerror(e));
        }
        if (pid == 0) {
            ::close(fds[0]);
            // The new child closes its copies of the earlier children's read ends. When the parent
            // closes one of those pipes, no other process then keeps it open, and that pipe's
            // writer gets an error instead of blocking.
            for (const Child& c : m_children)
                if (c.fd >= 0)
                    ::close(c.fd);
            runChild(render, path, requests, indices, dpi, fds[1], memoryBytes, cpuSecondsPerPage);
        }
        ::close(fds[1]);
        Child child;
        child.pid = pid;
        child.fd = fds[0];
        child.indices = std::move(indices);
        m_children.push_back(std::move(child));
    }

    // Reads every child to its end; fills `outcomes` and `messages`, and
    // returns the requests left undone by a child that stopped early.
    std::vector<int> collect(std::vector<Outcome>& outcomes, std::vector<std::string>& messages, int cpuSeconds)
    {
        // Polls until every child's pipe has closed, with no timeout. An EINTR from poll restarts
        // the round.
        for (;;) {
            std::vector<pollfd> polled;
            std::vector<Child*> who;
            for (Child& c : m_children)
                if (c.fd >= 0) {
                    polled.push_back({c.fd, POLLIN, 0});
                    who.push_back(&c);
                }
            if (polled.empty())
                break;
            if (::poll(polled.data(), polled.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                throw StampError(std::string("the preview's renderer: ") + std::strerror(errno));
            }
            for (size_t i = 0; i < polled.size(); ++i) {
                if (!polled[i].revents)
                    continue;
                Child& c = *who[i];
                char chunk[65536];
                // One chunk is read per ready child per round. A result of 0 means end of file,
                // and the pipe is closed.
                const ssize_t n = ::read(c.fd, chunk, sizeof chunk);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n > 0) {
                    c.buffer.append(chunk, static_cast<size_t>(n));
                    if (!parse(c, outcomes, messages))
                        end(c, true); // speaks nonsense: no more of it
                } else {
                    ::close(c.fd);
                    c.fd = -1;
                }
            }
        }
        std::vector<int> left;
        for (Child& c : m_children) {
            // Reaps each child here; its wait status feeds stopReason.
            const int status = end(c, false);
            // When the document would not open, every unfinished request of this child takes that
            // reason and none is retried.
            if (!c.unopened.empty()) {
                for (int i : c.indices)
                    if (!c.finished.count(i))
                        outcomes[static_cast<size_t>(i)].reason = c.unopened;
                continue;
            }
            // The request the child died on is given its reason and marked finished, so it is not
            // retried. Its other unfinished requests go back as left.
            if (c.current >= 0 && !c.finished.count(c.current)) {
                outcomes[static_cast<size_t>(c.current)].reason = stopReason(status, cpuSeconds);
                c.finished.insert(c.current);
            }
            for (int i : c.indices)
                if (!c.finished.count(i))
                    left.push_back(i);
        }
        m_children.clear();
        return left;
    }

private:
    static std::string stopReason(int status, int cpuSeconds)
    {
        // SIGXCPU comes from the soft processor-time limit, and SIGKILL from the hard one, so both
        // are reported as time. Any other signal is put down to the address-space limit.
        if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL))
            return "drawing it took more than " + std::to_string(cpuSeconds) + " s of processor time";
        if (WIFSIGNALED(status))
            return std::string("the renderer stopped on it (") + ::strsignal(WTERMSIG(status)) +
                   "), most likely out of the memory the run may use";
        return "the renderer stopped on it (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    }

    // Takes the complete records off the child's buffer; false when one
    // makes no sense.
    static bool parse(Child& c, std::vector<Outcome>& outcomes, std::vector<std::string>& messages)
    {
        size_t at = 0;
        // Loops while a whole header is available. A record still missing part of its payload
        // stays in the buffer for the next read.
        while (c.buffer.size() - at >= sizeof(RecordHeader)) {
            RecordHeader h;
            std::memcpy(&h, c.buffer.data() + at, sizeof h);
            // Payloads over 1 GiB are rejected as nonsense rather than waited for.
            if (h.length > (1u << 30))
                return false;
            if (c.buffer.size() - at - sizeof h < h.length)
                break;
            const char* data = c.buffer.data() + at + sizeof h;
            at += sizeof h + h.length;
            const bool mine = std::find(c.indices.begin(), c.indices.end(), h.index) != c.indices.end();
            // Records naming a request that is not this child's are rejected. Only messages and
            // unopened notices may carry index -1.
            if (h.kind != kMessage && h.kind != kUnopened && !mine)
                return false;
            Outcome* o = mine ? &outcomes[static_cast<size_t>(h.index)] : nullptr;
            switch (h.kind) {
            case kBegins:
                c.current = h.index;
                break;
            case kRendered:
                // The payload must match the size exactly: 40x800 pixels needs a length of
                // 128,000.
                if (h.width <= 0 || h.height <= 0 ||
                    static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height) * 4 != h.length)
                    return false;
                o->strip.emplace();
                o->strip->width = h.width;
                o->strip->height = h.height;
                o->strip->rgba.assign(data, data + h.length);
                c.finished.insert(h.index);
                break;
            case kFailed:
                o->reason.assign(data, h.length);
                c.finished.insert(h.index);
                break;
            case kMessage:
                messages.emplace_back(data, h.length);
                break;
            case kUnopened:
                c.unopened.assign(data, h.length);
                break;
            default:
                return false;
            }
        }
        c.buffer.erase(0, at);
        return true;
    }

    // Closes the pipe first, kills the child when asked, then waits, retrying on EINTR. Setting
    // the pid to -1 makes a repeated call harmless; it then returns 0.
    static int end(Child& c, bool kill)
    {
        if (c.fd >= 0) {
            ::close(c.fd);
            c.fd = -1;
        }
        int status = 0;
        if (c.pid > 0) {
            if (kill)
                ::kill(c.pid, SIGKILL);
            while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
            }
            c.pid = -1;
        }
        return status;
    }

    std::vector<Child> m_children;
};

// Draws every request in child processes, as many at once as `renderers`;
// a request that stops its child is given up and the others drawn anew.
std::vector<Outcome> renderStrips(NorvelRenderStrips render, const std::string& path,
                                  const std::vector<NorvelStripRequest>& requests, std::vector<int> todo, double dpi,
                                  const PreviewLimits& limits, uint64_t memoryBytes, std::vector<std::string>& messages)
{
    std::vector<Outcome> outcomes(requests.size());
    while (!todo.empty()) {
        const size_t count = std::min<size_t>(static_cast<size_t>(limits.renderers), todo.size());
        std::vector<std::vector<int>> shares(count);
        for (size_t i = 0; i < todo.size(); ++i)
            shares[i % count].push_back(todo[i]);
        // Lives for one round only; its destructor kills and reaps anything left over.
        Renderers renderers;
        for (std::vector<int>& share : shares)
            renderers.start(render, path, requests, std::move(share), dpi, memoryBytes / count,
                            limits.cpuSecondsPerPage);
        std::vector<int> left = renderers.collect(outcomes, messages, limits.cpuSecondsPerPage);
        // A round that finishes nothing ends the loop, which could otherwise run forever.
        if (left.size() == todo.size()) {
            // Not one page further: the renderer cannot run at all.
            for (int i : left)
                outcomes[static_cast<size_t>(i)].reason = "the renderer stopped before drawing it";
            break;
        }
        // `left` is gathered child by child, so sorting restores ascending order before the next
        // split.
        std::sort(left.begin(), left.end());
        todo = std::move(left);
    }
    return outcomes;
}

// "error (1130): Unknown operator 'x'" without the file offset, which tells
// the user nothing and makes the same complaint on every page look new.
std::string withoutOffset(const std::string& message)
{
    // For the example the result is "error" joined to "): Unknown operator 'x'" from close + 1 on,
    // that is "error: Unknown operator 'x'". The check on close <= open + 2 rejects an empty or
    // misplaced number.
    const size_t open = message.find(" (");
    const size_t close = message.find("): ");
    if (open == std::string::npos || close == std::string::npos || close <= open + 2 ||
        !std::all_of(message.begin() + static_cast<std::ptrdiff_t>(open + 2),
                     message.begin() + static_cast<std::ptrdiff_t>(close), [](char c) { return c >= '0' && c <= '9'; }))
        return message;
    return message.substr(0, open) + message.substr(close + 1);
}

// poppler's messages, once each and not too many of them.
void addMessages(Report& report, const std::vector<std::string>& messages)
{
    // Messages are compared after their offsets are removed. The first ten distinct ones are shown
    // and the rest counted: 13 distinct give ten lines plus "3 more messages".
    constexpr size_t kShown = 10;
    std::vector<std::string> distinct;
    for (const std::string& m : messages)
        if (std::find(distinct.begin(), distinct.end(), withoutOffset(m)) == distinct.end())
            distinct.push_back(withoutOffset(m));
    for (size_t i = 0; i < distinct.size() && i < kShown; ++i)
        report.warnings.push_back(report.output + ": preview: poppler: " + distinct[i]);
    if (distinct.size() > kShown)
        report.warnings.push_back(report.output + ": preview: poppler: " + std::to_string(distinct.size() - kShown) +
                                  " more messages");
}

} // namespace

std::vector<uint8_t> pdfPreviewSheet(const std::filesystem::path& pdf, Report& report, const PreviewLimits& given)
{
    const NorvelRenderStrips render = loadRenderer(report.output);
    PreviewLimits limits = given;
    uint64_t memoryBytes = limits.memoryBytes;
    try {
        // A limit of 0 means the budget from img::memoryBudget, whose ImgError is rethrown as a
        // StampError.
        if (memoryBytes == 0)
            memoryBytes = img::memoryBudget();
    } catch (const img::ImgError& e) {
        throw StampError(e.what());
    }
    if (limits.renderers <= 0)
        limits.renderers = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    limits.cpuSecondsPerPage = std::max(1, limits.cpuSecondsPerPage);

    // Only pages that are stamped and have a recorded strip width are drawn.
    std::vector<const PageReport*> stamped;
    for (const PageReport& p : report.pages)
        if (p.status == PageReport::Status::Stamped && p.width > 0)
            stamped.push_back(&p);
    if (stamped.empty())
        throw StampError(report.output + ": no page is stamped; there is no preview sheet to draw");
    // In the seal's order, run after run; the top and bottom edges' strips
    // are turned a quarter clockwise, so the seal shows turned so, its
    // last slice first.
    const bool across = slicesAcross(report.edge);
    // Sorts by (run, sliceOf), or by (run, -sliceOf) for across runs so their last slice comes
    // first. stable_sort keeps ties in report order.
    std::stable_sort(stamped.begin(), stamped.end(), [across](const PageReport* a, const PageReport* b) {
        return std::make_pair(a->run, across ? -a->sliceOf : a->sliceOf) <
               std::make_pair(b->run, across ? -b->sliceOf : b->sliceOf);
    });

    // Sizes and images, read with qpdf before poppler sees anything.
    std::vector<std::pair<double, double>> sizes;
    std::vector<std::optional<std::string>> refused;
    try {
        QPDF q;
        q.setSuppressWarnings(true);
        q.processFile(pdf.c_str());
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(q).getAllPages();
        for (const PageReport* p : stamped) {
            // Report page numbers are 1-based. One past the document's page count throws.
            if (p->page < 1 || static_cast<size_t>(p->page) > pages.size())
                throw StampError(report.output + ": has no page " + std::to_string(p->page));
            QPDFPageObjectHelper& page = pages[static_cast<size_t>(p->page - 1)];
            sizes.push_back(shownSize(page));
            // Each page gets a fresh check, so an image shared between pages refuses every page
            // that draws it.
            ImageCheck check(memoryBytes);
            refused.push_back(check.inResources(page.getAttribute("/Resources", false)));
        }
    } catch (const StampError&) {
        throw;
    } catch (const std::exception& e) {
        // qpdf's own exceptions are wrapped with the file's name; StampError passes through
        // unchanged.
        throw StampError(report.output + ": cannot read it back for the preview: " + e.what());
    }

    // One scale for every page, the tallest as high as the sheet, so that
    // the slices keep their sizes and pages of another size show as such.
    double tallest = 1;
    // Across, the strips are turned later, so the page widths set the scale. Starting at 1 avoids
    // dividing by zero when every size is zero.
    for (const auto& s : sizes)
        tallest = std::max(tallest, across ? s.first : s.second);
    // Chosen so the tallest page becomes kSheetHeight pixels: for 842 pt the dpi is 800 x 72 /
    // 842, about 68.4, and pixels(842) is 800.
    const double dpi = kSheetHeight * 72.0 / tallest;
    auto pixels = [&](double points) { return static_cast<int>(std::lround(points * dpi / 72.0)); };
    std::vector<NorvelStripRequest> requests;
    std::vector<int> todo;
    for (size_t i = 0; i < stamped.size(); ++i) {
        const int pageWidth = std::max(1, pixels(sizes[i].first));
        const int width = std::clamp(pixels(stamped[i]->width), 1, pageWidth);
        const int height = std::max(1, pixels(sizes[i].second));
        // Drawn whole up to a few times the sheet's size; past that, a
        // very wide page, only the strip.
        const bool whole = static_cast<uint64_t>(pageWidth) * static_cast<uint64_t>(height) * 4 <= kWholePageBytes;
        if (across) {
            // Across, the request is a full-width band of rows. The clamps keep it between one row
            // and the page's height and keep it inside the page.
            const int rows = std::clamp(pixels(stamped[i]->height), 1, height);
            const int y = std::clamp(pixels(stamped[i]->y), 0, height - rows);
            requests.push_back({stamped[i]->page - 1, 0, y, pageWidth, rows, whole ? 1 : 0});
        } else {
            // The left edge's strip starts at column 0; any other edge takes the rightmost
            // columns.
            const int x = report.edge == Edge::Left ? 0 : pageWidth - width;
            requests.push_back({stamped[i]->page - 1, x, 0, width, height, whole ? 1 : 0});
        }
        // Refused pages still get a request, so indices line up with `stamped`, but they are never
        // sent to a renderer.
        if (!refused[i])
            todo.push_back(static_cast<int>(i));
    }

    std::vector<std::string> messages;
    std::vector<Outcome> outcomes = renderStrips(render, pdf.string(), requests, todo, dpi, limits, memoryBytes, messages);
    addMessages(report, messages);

    std::vector<img::RgbaImage> strips;
    for (size_t i = 0; i < requests.size(); ++i) {
        Outcome& o = outcomes[i];
        // A refusal's reason overrides whatever the outcome says, and such a page always goes
        // grey.
        if (refused[i])
            o.reason = *refused[i];
        if (o.strip && !refused[i]) {
            // Across strips are turned a quarter so they stand as columns beside the others.
            strips.push_back(across ? turnSeal(*o.strip, 90) : std::move(*o.strip));
            continue;
        }
        if (o.reason.empty())
            o.reason = "the renderer gave nothing for it";
        report.warnings.push_back(report.output + ": page " + std::to_string(stamped[i]->page) +
                                  ": left grey in the preview sheet: " + o.reason);
        // The grey strip takes the size the drawn strip would have had, swapped across to match
        // the turn.
        strips.push_back(across ? greyStrip(requests[i].height, requests[i].width)
                                : greyStrip(requests[i].width, requests[i].height));
    }
    try {
        return sheetPng(strips);
    } catch (const img::ImgError& e) {
        throw StampError(report.output + ": " + e.what());
    }
}

} // namespace stamp
