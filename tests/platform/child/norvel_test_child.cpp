// A tiny program for the program-start tests. Its arguments are steps, run
// in order:
//   err TEXT        write TEXT and a newline to standard error
//   out TEXT        write TEXT and a newline to standard output
//   sleep MS        sleep MS milliseconds
//   enter DIR NAME  create DIR/NAME.run, append "NAME" to DIR/order.log and
//                   the number of *.run files now in DIR to DIR/peak.log
//   leave DIR NAME  remove DIR/NAME.run
//   record FILE     write the remaining arguments to FILE, one a line, and stop
//   crash           end by SIGKILL
//   exit N          end with status N
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One write per line with O_APPEND, so concurrent children do not interleave.
void appendLine(const fs::path& file, const std::string& line)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        std::exit(90);
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::exit(91);
    ::close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                std::exit(92);
            return argv[++i];
        };
        if (step == "err") {
            std::fprintf(stderr, "%s\n", next().c_str());
            std::fflush(stderr);
        } else if (step == "out") {
            std::printf("%s\n", next().c_str());
            std::fflush(stdout);
        } else if (step == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(next())));
        } else if (step == "enter") {
            const fs::path dir = next();
            const std::string name = next();
            std::ofstream(dir / (name + ".run")) << "";
            appendLine(dir / "order.log", name);
            int running = 0;
            for (const auto& e : fs::directory_iterator(dir))
                running += e.path().extension() == ".run";
            appendLine(dir / "peak.log", std::to_string(running));
        } else if (step == "leave") {
            const fs::path dir = next();
            fs::remove(dir / (next() + ".run"));
        } else if (step == "record") {
            std::ofstream out(next());
            while (i + 1 < argc)
                out << argv[++i] << "\n";
            return 0;
        } else if (step == "crash") {
            std::raise(SIGKILL);
        } else if (step == "exit") {
            return std::stoi(next());
        } else {
            return 93;
        }
    }
    return 0;
}
