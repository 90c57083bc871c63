// libFuzzer target for the type-name file loader: any file content must leave
// tables (by byte id and by GUID) whose names are single words and whose
// descriptions are one line.
#include "files/type_name_file.h"
#include "mbr/type_names.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

// The loader takes a path, so each input goes through one temp file created
// once per process. It is unlinked at once and reached through /proc/self/fd,
// so no run, not even a crashing one, leaves it behind.
int temp_fd = -1;

const char *temp_path()
{
    static std::string path = [] {
        char name[] = "/tmp/type_names_fuzz.XXXXXX";
        temp_fd = mkstemp(name);
        if (temp_fd < 0) {
            std::perror("mkstemp");
            std::abort();
        }
        unlink(name);
        return "/proc/self/fd/" + std::to_string(temp_fd);
    }();
    return path.c_str();
}

bool is_blank_char(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void fail(const char *what, std::size_t id, const std::string &text)
{
    std::fprintf(stderr, "type_names[%#zx]: %s (%zu bytes)\n", id, what, text.size());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *path = temp_path();
    if (ftruncate(temp_fd, 0) != 0)
        std::abort();
    for (std::size_t done = 0; done < size;) {
        ssize_t n = pwrite(temp_fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0)
            std::abort();
        done += static_cast<std::size_t>(n);
    }

    type_names.fill({});
    guid_type_names.clear();
    load_type_names(path);

    // Every entry, of the byte table and of the GUID table alike.
    auto check = [](std::size_t id, const TypeNameEntry &entry) {
        for (char c : entry.name) {
            if (is_blank_char(c))
                fail("white space in name", id, entry.name);
            if (c == '#')
                fail("'#' in name", id, entry.name);
            if (c == '\0')
                fail("NUL in name", id, entry.name);
        }
        for (char c : entry.description) {
            if (c == '#')
                fail("'#' in description", id, entry.description);
            if (c == '\n')
                fail("line feed in description", id, entry.description);
            if (c == '\0')
                fail("NUL in description", id, entry.description);
        }
        // A description is only ever stored from a line that also gave a name.
        if (!entry.description.empty() && entry.name.empty())
            fail("description without name", id, entry.description);
        // One chunk holds at most 510 characters.
        if (entry.name.size() > 510 || entry.description.size() > 510)
            fail("field longer than a chunk", id, entry.name + entry.description);
    };
    for (std::size_t id = 0; id < type_names.size(); ++id)
        check(id, type_names[id]);
    // GUID entries are reported with an id past the byte table's.
    std::size_t id = type_names.size();
    for (const auto &[guid, entry] : guid_type_names)
        check(id++, entry);
    return 0;
}
