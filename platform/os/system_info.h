#pragma once
// What the pages learn about the machine: its machine code (a stable
// fingerprint sent to the server API), the system's version text and
// administrator rights.
#include <string>
#include <string_view>

// 32 lower-case hex digits; empty when the digest cannot be made.
std::string md5_hex(std::string_view bytes);
// The serial (file-system UUID) of the volume holding "/" in lower-case hex
// without separators or leading zeros; empty when it has none.
std::string system_volume_serial();
// The address of the first wired network adapter (by interface index) as
// two hex digits a byte; empty when there is none.
std::string adapter_mac_text();
// md5_hex of "!", the system volume's serial and the adapter address.
std::string compute_machine_code();
// compute_machine_code, kept once it is not empty.
std::string machine_code();

// "<system name> Build <kernel release>, 64-bit" (or "32-bit"; "unknown"
// when the architecture cannot be read).
std::string os_version_text();
// Root, or a member of the group that may read disks.
bool is_user_admin();
