// Whose page a window shows, from the address the engine reports: a page of the local server is
// exactly an http address on host 127.0.0.1, and its own origin adds the explicit port 4317, as
// the WHATWG reading of the address has them. The judge is a reading of its own
// (reference_host.hpp), not the product's URL parser.
#include "fuzz/fuzz_check.hpp"
#include "fuzz/reference_host.hpp"
#include "url/whatwg_url.hpp"
#include "windows/page_origin.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view address = vantrel::fuzz::as_text(data, size);
    const bool page = vantrel::is_local_server_page(address);
    const bool origin = vantrel::is_local_server_origin(address);

    const auto local = vantrel::fuzz::loopback_http(address);
    FUZZ_CHECK(page == local.has_value());
    FUZZ_CHECK(origin == (local && local->port == 4317));
    // What the serialiser writes is judged the same way.
    if (auto parsed = vantrel::url::parse(address)) {
        const std::string href = parsed->serialize();
        FUZZ_CHECK(vantrel::is_local_server_page(href) == page);
        FUZZ_CHECK(vantrel::is_local_server_origin(href) == origin);
    }
    return 0;
}
