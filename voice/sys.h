// The helper's few system calls: POSIX on Linux, the C runtime and Win32 on
// Windows. Paths are UTF-8; they take the system's own form only here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vantle::voice::sys {

// Processors this process may run on; 0 when the system does not say.
int cpu_count();

// Standard input and output carry bytes, never text: no newline translation
// and no end-of-file byte. A closed answer pipe must end the loop, not kill
// the process. Called once at start.
void prepare_standard_streams();

// Moves standard output aside for the answers and points it at standard
// error, so that anything a library prints cannot corrupt an answer.
// The answers' descriptor, or -1.
int take_standard_output();

// Binary, not inherited by children; -1 with errno set.
int open_read(const std::string& path);
// Read and write up to `n` bytes (EINTR retried): the count, -1 with errno.
std::int64_t read_some(int fd, char* buf, std::size_t n);
std::int64_t write_some(int fd, const char* buf, std::size_t n);
void close(int fd);
// The size of a regular file open at `fd`; -1 for anything else (a pipe, a
// device) and on failure.
std::int64_t regular_file_size(int fd);

// A binary C stream for reading; nullptr with errno set.
std::FILE* open_stream(const std::string& path);
// 64-bit positions (a model may pass 2 GiB; Windows' long has 32 bits).
int seek(std::FILE* f, std::int64_t offset, int whence);
std::int64_t tell(std::FILE* f);

// "<system text> (os error N)".
std::string error_text(int err);

}  // namespace vantle::voice::sys
