// SPDX-License-Identifier: GPL-3.0-or-later
// The keyed-archive reader on any bytes: a message body as a peer sends it.
// Refused input must say why; accepted input must mean the same record when
// written out again and read back.
#include "MTMessage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Not copied, so a read past the end lands outside the fuzzer's buffer.
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  QString error;
  std::shared_ptr<MTMessage> message = MTMessage::unarchive(bytes, &error);
  if (!message) {
    if (error.isEmpty()) abort();
    return 0;
  }
  std::shared_ptr<MTMessage> again = MTMessage::unarchive(message->archivedData(), &error);
  if (!again || again->tag() != message->tag() || again->dataContent() != message->dataContent()) abort();
  return 0;
}
