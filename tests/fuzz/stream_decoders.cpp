// Feeds any bytes, cut into chunks of a size taken from the input, to a
// vendor's stream decoder: nothing may crash, and the chunks give the same
// events and the same end as the whole input fed at once.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../providers/stream_outcome.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kelo::providers::stream_test::decode_stream;
    using kelo::providers::stream_test::Vendor;
    if (size < 2) return 0;
    // The first byte picks the vendor, the second the chunk size: 1 to 128
    // bytes, or 64 to 8192 so that whole frames lie in one chunk.
    auto vendor = static_cast<Vendor>(data[0] % 4);
    std::size_t step = data[1] < 128 ? 1u + data[1] : 64u * (data[1] - 127u);
    std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
    if (decode_stream(vendor, stream, step) != decode_stream(vendor, stream, 0)) std::abort();
    return 0;
}
