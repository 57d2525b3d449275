/*
 * Turns one crash record into a folder on disk: the text is built whole in a static buffer and
 * written to crash.txt, then the attachments are copied beside it. The static buffers are reused
 * by each report, so two reports must not be written at the same time. report_path keeps the new
 * folder's path throughout, while path_buffer holds the target of whichever file is being created.
 */
#include "platform/crashlib/report_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace crashlib {

namespace {

// A line builder over a fixed buffer; too long a text is cut.
class text_buffer {
public:
    // size must be at least 1, since the terminator is stored at once. The text stays zero-ended
    // after each call, so the underlying array can itself be passed to open.
    text_buffer(char* data, std::size_t size) : data_(data), size_(size) { data_[0] = 0; }
    text_buffer& add(const char* s) {
        while (*s && used_ + 1 < size_) data_[used_++] = *s++;
        data_[used_] = 0;
        return *this;
    }
    text_buffer& hex(uint64_t v) {
        char digits[17];
        int n = 0;
        // Digits come out lowest first and are copied back in reverse: 0x1f is stored as "f1" and
        // added as "1f". The do loop runs once even for zero, which gives "0x0".
        do {
            digits[n++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v != 0);
        add("0x");
        while (n > 0 && used_ + 1 < size_) data_[used_++] = digits[--n];
        data_[used_] = 0;
        return *this;
    }
    text_buffer& dec(int64_t v) {
        char digits[21];
        int n = 0;
        // Negating the smallest int64_t would overflow, so the 1 is added before negating and
        // again afterwards as unsigned: -5 becomes 4, then 5.
        uint64_t u = v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (v < 0) add("-");
        while (n > 0 && used_ + 1 < size_) data_[used_++] = digits[--n];
        data_[used_] = 0;
        return *this;
    }
    const char* c_str() const { return data_; }
    std::size_t size() const { return used_; }

private:
    char* data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // write may take only part of the data, so the loop goes on from the first byte not yet
        // written.
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool make_folder(const char* path) { return mkdir(path, 0700) == 0 || errno == EEXIST; }

// Buffers of the one report being written; only the thread that owns the
// crash writes a report, so one set is enough.
char report_text[16384];
char path_buffer[PATH_MAX];
char report_path[PATH_MAX];
char copy_buffer[65536];
// Keeps folder names apart when one process writes several reports within the same second.
std::atomic<unsigned> report_sequence{0};

void copy_in(const attachment& file, const char* to) {
    int in = open(file.path, O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    // O_EXCL refuses a name already in the folder, so an attachment called "crash.txt", or a
    // second one with the same name, is skipped and the first file stays intact.
    int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out >= 0) {
        for (;;) {
            ssize_t n = read(in, copy_buffer, sizeof copy_buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || !write_all(out, copy_buffer, static_cast<std::size_t>(n))) break;
        }
        close(out);
    }
    close(in);
}

}  // namespace

// A null source gives an empty string. One byte is kept for the terminator, so a size of 8 holds
// at most 7 bytes of text.
void copy_text(char* to, std::size_t size, const char* from) {
    if (size == 0) return;
    std::size_t n = 0;
    if (from != nullptr)
        while (from[n] && n + 1 < size) {
            to[n] = from[n];
            ++n;
        }
    to[n] = 0;
}

// The name is joined to the report folder's path, so a separator or ".." would place the copy
// elsewhere.
bool plain_file_name(const char* name) {
    if (name == nullptr || name[0] == 0) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') return false;
    return true;
}

bool write_own_report(const report_settings& settings, const exception_info& info, const attachment* attachments,
                      std::size_t attachment_count) {
    // mkdir creates one level only, so the parent of the report folder must already exist.
    if (!make_folder(settings.folder)) return false;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    text_buffer folder(report_path, sizeof report_path);
    folder.add(settings.folder).add("/").add(settings.app_id).add("_").dec(now.tv_sec).add("_").dec(getpid());
    folder.add("_").dec(report_sequence.fetch_add(1));
    if (!make_folder(report_path)) return false;

    text_buffer t(report_text, sizeof report_text);
    t.add("Application: ").add(settings.app_id).add("\n");
    t.add("Version: ").add(settings.app_version).add("\n");
    t.add("Time: ").dec(now.tv_sec).add("\n");
    t.add("Process: ").dec(getpid()).add("\n");
    t.add("Exception Type: ").dec(info.exception_type).add("\n");
    const exception_pointers* p = info.pointers;
    // The fault record's code takes precedence; info.code serves when there are no pointers or no
    // record.
    uint32_t code = p != nullptr && p->record != nullptr ? p->record->code : info.code;
    t.add("Exception Code: ").hex(code).add("\n");
    if (p != nullptr && p->record != nullptr && p->record->signal != 0) {
        t.add("Signal: ").dec(p->record->signal).add("\n");
        // Only a fault the kernel raised has an address.
        if (p->record->info != nullptr && p->record->info->si_code > 0) {
            t.add("Signal Code: ").dec(p->record->info->si_code).add("\n");
            t.add("Fault Address: ").hex(reinterpret_cast<uintptr_t>(p->record->info->si_addr)).add("\n");
        }
    }
    if (p != nullptr) {
        t.add("Stack:\n");
        for (std::size_t i = 0; i < p->stack_size; ++i) t.add("  ").hex(p->stack[i]).add("\n");
    }
    for (std::size_t i = 0; i < attachment_count; ++i) {
        t.add("File: ").add(attachments[i].name).add(" (").add(attachments[i].description).add(")\n");
    }

    text_buffer name(path_buffer, sizeof path_buffer);
    name.add(report_path).add("/crash.txt");
    int fd = open(path_buffer, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A failed write does not end the report: the attachments are still copied, and the result
    // speaks for the text alone.
    bool written = write_all(fd, t.c_str(), t.size());
    close(fd);

    for (std::size_t i = 0; i < attachment_count; ++i) {
        text_buffer to(path_buffer, sizeof path_buffer);
        to.add(report_path).add("/").add(attachments[i].name);
        copy_in(attachments[i], path_buffer);
    }
    return written;
}

}  // namespace crashlib
