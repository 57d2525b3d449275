/*
 * Creates the debug files in the folder kept in state and writes raw bytes and CSV rows to them.
 * The folder has to be set before an open; a file that could not be created keeps a negative
 * descriptor, and later writes to it do nothing. Rows are built as one string and go out through
 * write_debug_bytes, where the first failure marks the file as failed and mutes it until
 * close_debug_file clears the mark. append_debug_file stands apart: it opens, checks, writes and
 * closes its own descriptor within one call.
 */
#include "journal/core/debug_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zentrel {

bool set_debug_folder(const char* folder) {
    // A std::string cannot be assigned from a null pointer, so null becomes the empty name, which
    // the open and append functions read as outputs off.
    state.debug_folder = folder ? folder : "";
    return !state.debug_folder.empty();
}

void open_debug_file(debug_file& file, const char* name) {
    // A repeated call on an open file must stop here, or the unlink below would remove the file
    // still being written.
    if (file.fd >= 0 || state.debug_folder.empty()) return;
    // The descriptor pins the directory, so the unlink and the create act on the same one even if
    // the path is renamed in between. O_NOFOLLOW checks only the last component of the path.
    const int dir = open(state.debug_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return;
    // An earlier output (or anything a link put in its place) is removed, never
    // followed; the new file is ours alone.
    if (unlinkat(dir, name, 0) != 0 && errno != ENOENT) {
        close(dir);
        return;
    }
    // O_EXCL makes this fail if the name has reappeared since the unlink. The descriptor is then
    // -1, the same state as a closed file.
    file.fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    file.failed = false;
    close(dir);
}

void open_raw_dump() {
    if (state.debug) open_debug_file(state.raw_dump, "LogFile");
}

void open_debug_csv() {
    if (!state.debug) return;
    open_debug_file(state.i30_csv, "LogFile_INDX_I30.csv");
    open_debug_file(state.data_runs_csv, "LogFile_DataRuns.csv");
    open_debug_file(state.usn_csv, "LogFile_lfUsnJrnl.csv");
}

// Belongs right after open_debug_csv, so that the names form the first line. It needs no test of
// the debug switch because write_csv_row drops rows for files that are not open.
void write_debug_csv_headers() {
    write_csv_row(state.i30_csv, {"lf_Offset",
                                  "lf_LSN",
                                  "lf_EntryNumber",
                                  "lf_MFTReference",
                                  "lf_MFTReferenceSeqNo",
                                  "lf_IndexFlags",
                                  "lf_MFTParentReference",
                                  "lf_MFTParentReferenceSeqNo",
                                  "lf_CTime",
                                  "lf_ATime",
                                  "lf_MTime",
                                  "lf_RTime",
                                  "lf_AllocSize",
                                  "lf_RealSize",
                                  "lf_FileFlags",
                                  "lf_ReparseTag",
                                  "lf_EaSize",
                                  "lf_FileName",
                                  "lf_FileNameModified",
                                  "lf_NameSpace",
                                  "lf_SubNodeVCN",
                                  "IsRedo"});
    write_csv_row(state.data_runs_csv,
                  {"lf_Offset", "lf_MFTReference", "lf_MFTBaseRecRef", "lf_FileName", "lf_LSN", "lf_RedoOperation",
                   "lf_UndoOperation", "lf_OffsetInMft", "lf_AttributeOffset", "lf_SI_USN", "lf_DataName", "lf_Flags",
                   "lf_NonResident", "lf_CompressionUnitSize", "lf_FileSize", "lf_InitializedStreamSize",
                   "lf_OffsetToDataRuns", "lf_DataRuns"});
    write_csv_row(state.usn_csv, {"FileName", "USN", "Timestamp", "Reason", "MFTReference", "MFTReferenceSeqNo",
                                  "MFTParentReference", "ParentReferenceSeqNo", "FileAttributes", "MajorVersion",
                                  "MinorVersion", "SourceInfo", "SecurityId"});
}

void write_debug_bytes(debug_file& file, byte_span bytes) {
    if (file.fd < 0 || file.failed) return;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(file.fd, bytes.data() + done, bytes.size() - done);
        // A signal arrived before any byte was written, so the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as a failure too, since the loop would otherwise spin without progress.
        if (n <= 0) {
            file.failed = true;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

namespace {

bool plain_number(const std::string& field) {
    const size_t first = !field.empty() && field[0] == '-' ? 1 : 0;
    // Catches both the empty field (0 == 0) and a lone minus sign (1 == 1).
    if (first == field.size()) return false;
    for (size_t i = first; i < field.size(); ++i)
        if (field[i] < '0' || field[i] > '9') return false;
    return true;
}

bool starts_formula(const std::string& field) {
    if (field.empty()) return false;
    const char c = field[0];
    // The number test spares negative values: -12 stays as it is, while -1+2 gets the apostrophe.
    return (c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r') && !plain_number(field);
}

}  // namespace

void write_csv_row(debug_file& file, const std::vector<std::string>& fields) {
    if (file.fd < 0 || file.failed) return;
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        line += '"';
        if (starts_formula(fields[i])) line += '\'';
        for (char c : fields[i]) {
            // A quote inside a field is doubled, so a"b is written as "a""b" and does not end the
            // field early.
            if (c == '"') line += '"';
            line += c;
        }
        line += '"';
    }
    line += "\r\n";
    write_debug_bytes(file, byte_span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
}

bool append_debug_file(const std::string& name, byte_span bytes, uint64_t size_cap) {
    if (!state.debug || state.debug_folder.empty()) return false;
    // The name must stay a single entry of the folder. An embedded NUL is refused because c_str()
    // would end there and a different name would be opened than the one checked.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return false;
    const int dir = open(state.debug_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return false;
    debug_file file;
    // O_NONBLOCK keeps the open from waiting on a fifo that has no reader; the type is checked
    // only afterwards, on the open descriptor.
    file.fd = openat(dir, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    close(dir);
    if (file.fd < 0) return false;
    // Only a regular file of ours is appended to: no device, fifo or other user's file.
    struct stat st {};
    const bool ours = fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
    // The size is compared with the cap first because the unsigned subtraction would wrap for a
    // larger file. With a cap of 100 and 90 bytes present, 10 more fit and 11 do not.
    const bool fits = ours && static_cast<uint64_t>(st.st_size) <= size_cap &&
                      bytes.size() <= size_cap - static_cast<uint64_t>(st.st_size);
    if (fits) write_debug_bytes(file, bytes);
    // Must be read before the close, which resets the failed flag.
    const bool written = fits && !file.failed;
    close_debug_file(file);
    return written;
}

void close_debug_file(debug_file& file) {
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    file.failed = false;
}

}  // namespace zentrel
