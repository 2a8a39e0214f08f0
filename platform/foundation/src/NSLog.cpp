#include "Foundation/NSLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>

void NSLog(const char* format, ...) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

  char prefix[160];
  int prefixLength = snprintf(prefix, sizeof prefix, "%s.%03ld %s[%d] ", stamp,
                              now.tv_nsec / 1000000, program_invocation_short_name, getpid());
  std::string line(prefix, std::min<size_t>(prefixLength, sizeof prefix - 1));

  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int textLength = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (textLength > 0) {
    size_t at = line.size();
    line.resize(at + textLength + 1);
    vsnprintf(line.data() + at, textLength + 1, format, again);
    line.resize(at + textLength);
  }
  va_end(again);
  if (line.empty() || line.back() != '\n') line.push_back('\n');

  // One write keeps lines from several threads or processes whole.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= n;
  }
}
