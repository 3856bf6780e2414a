// Lowest layer of the projection input: one HiPic image file at a time. Each call
// opens and closes the file; nothing stays open between calls. Two variants link
// against this header: mapped reads (quelmo) and plain reads (quelmo_ii).
//
// File layout (little-endian): "IM" at 0, comment length c (u16) at 2, width (u16)
// at 4, height (u16) at 6, image type (u16, 2 = 16-bit) at 12; 64-byte header, c
// comment bytes, then width*height u16 pixels row after row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rhp {

// Paths, names and log lines are held in buffers of this size, zero included.
inline constexpr std::size_t kTextSize = 2048;
// Fixed header size, and how much of it is read and examined.
inline constexpr std::size_t kHeaderSize = 64;
inline constexpr std::size_t kHeaderBytesChecked = 14;

// The line "dir/file : msg" (or "file : msg" when dir is empty), control
// characters of dir and file spelled out (AppendPrintable).
std::string ErrorLine(std::string_view dir, std::string_view file, const char* msg);
// Ends the process with ErrorLine(dir, file, msg).
[[noreturn]] void Error(std::string_view dir, std::string_view file, const char* msg);

// Checks the header of dir/name ("file not open.", "bad magic number.", "bad image
// type.") and returns its comment length (mapped variant; 0 from the other), width
// and height.
void Open(const std::string& dir, const std::string& name, std::uint16_t* clen, int* width,
          int* height);

// Copies the width*height pixels of dir/name into destination, which holds at least
// 2*width*height bytes, as host-order 16-bit words. clen: the comment length Open returned (the plain-read
// variant reads it afresh). Any failure: "data read error.".
void Read(const std::string& dir, const std::string& name, std::uint16_t clen, int width,
          int height, void* destination);

// The variant's pixel fetch: checks that the file holds the whole pixel block of
// width*height pixels, then copies rows row_first .. row_first+row_count-1 of it
// into destination. Returns false on any failure instead of reporting it. Safe to
// call from several threads at once.
bool FetchRows(const std::string& dir, const std::string& name, std::uint16_t clen, int width,
               int height, int row_first, int row_count, void* destination);

// dir + "/" + name, or false when it would not fit a text buffer.
bool JoinPath(const std::string& dir, const std::string& name, std::string* path);

// Opens path for reading if it is a regular file (never waiting on a named pipe);
// -1 for anything else (named pipe, device, socket, directory) or on failure.
// Image files are read only through this.
int OpenRegularFile(const std::string& path);

// Reads exactly count bytes, retrying short reads; false on error or end of file.
bool ReadFully(int fd, unsigned char* buf, std::size_t count);

// Little-endian 16-bit value.
std::uint16_t Le16(const unsigned char* p);

}  // namespace rhp
