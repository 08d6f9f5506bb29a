// The Range header of the localfile scheme. The first eight bytes are the file's size (a few
// sizes near the edges, or any); the rest is the header's value. Beyond no fault: a satisfiable
// range lies wholly inside the file and is not empty; a plain "bytes=a-b" within the file is
// answered exactly; a range of a file that is empty is never satisfiable.

#include <fmt/format.h>

#include <cstring>
#include <limits>

#include "fuzz_check.h"
#include "main/localfile.h"

namespace startup = vorda::startup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t file_size = 0;
  std::memcpy(&file_size, data, 8);
  constexpr std::uint64_t kSizes[] = {0, 1, 2, 1000, std::numeric_limits<std::uint64_t>::max()};
  if (file_size % 2) file_size = kSizes[file_size / 2 % 5];
  const auto value = vorda::fuzz::text_of(data + 8, size - 8);
  if (!startup::usable_range_value(value)) {
    FUZZ_CHECK(value.find_first_not_of("\t !\"#$%&'()*+,-./0123456789:;<=>?@"
                                       "ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                                       "abcdefghijklmnopqrstuvwxyz{|}~") != std::string_view::npos);
    return 0;
  }
  const auto range = startup::satisfiable_range(value, file_size);
  if (!range) return 0;
  FUZZ_CHECK(file_size > 0);
  FUZZ_CHECK(range->length > 0);
  FUZZ_CHECK(range->first < file_size && range->length <= file_size - range->first);

  // The plain form of the same range is read back to it.
  const auto last = range->first + range->length - 1;
  const auto plain =
      startup::satisfiable_range(fmt::format("bytes={}-{}", range->first, last), file_size);
  FUZZ_CHECK(plain && plain->first == range->first && plain->length == range->length);
  return 0;
}
