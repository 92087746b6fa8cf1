#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace img {

// The whole file; `label` names it in errors. Throws ImgError.
std::vector<uint8_t> readFile(const std::filesystem::path& path, const std::string& label);

// A file that appears under its name only when complete: it is written to a
// hidden temporary in the same folder and renamed into place by commit().
// Until then the target is untouched; a destroyed, uncommitted output
// removes its temporary.
class AtomicOutput {
public:
    AtomicOutput(std::filesystem::path target, std::string label);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    FILE* stream() { return m_file; }
    const std::string& label() const { return m_label; }

    // Flushes and closes the temporary, which stays hidden until commit();
    // for many outputs that must not all be held open. Throws ImgError.
    void close();

    // Closes if still open and renames over the target. Throws ImgError.
    void commit();

private:
    void discard();
    void fail(int err);

    std::filesystem::path m_target;
    std::filesystem::path m_temp;
    std::string m_label;
    FILE* m_file = nullptr;
    bool m_closed = false; // written whole, waiting for commit()
};

} // namespace img
