// The devserver's HTTP/1.1 request reader, fed in pieces as a socket would deliver them (the
// first byte sets the piece size and whether raw bytes are kept). Every request it hands out
// respects the body limit, and it never buffers a head beyond its bound.
#include "devserver/httpmessage.h"
#include "fuzzsupport.h"

using namespace voxendo::devserver;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    voxendo::fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype piece = 1 + data[0] % 64;
    const QByteArray stream = voxendo::fuzz::bytes(data + 1, size - 1);
    constexpr qint64 limit = 4096;
    HttpRequestParser parser([](const HttpRequest &head) { return head.path == "/big" ? limit * 4 : limit; });
    // The recording mode (the tests' fake server) on every other input.
    const bool keepRaw = data[0] & 0x80;
    parser.setKeepRaw(keepRaw);
    for (qsizetype at = 0; at < stream.size() && parser.state() != HttpRequestParser::State::Failed; at += piece) {
        parser.feed(stream.mid(at, piece));
        (void)parser.takeContinueRequest();
        while (parser.state() == HttpRequestParser::State::Complete) {
            const HttpRequest request = parser.take();
            FUZZ_CHECK(request.body.size() <= (request.path == "/big" ? limit * 4 : limit));
            FUZZ_CHECK(request.version == "HTTP/1.1" || request.version == "HTTP/1.0");
            FUZZ_CHECK(!request.method.isEmpty() && !request.target.isEmpty());
            if (keepRaw) {
                FUZZ_CHECK(request.raw.size() >= request.body.size());
                if (!request.hasHeader("Transfer-Encoding"))
                    FUZZ_CHECK(request.raw.endsWith(request.body));
            }
            (void)request.queryItems();
            (void)request.wantsKeepAlive();
        }
    }
    if (parser.state() == HttpRequestParser::State::Failed)
        FUZZ_CHECK(parser.errorStatus() >= 400 && parser.errorStatus() < 600);
    const HttpResponse response = HttpResponse::text(parser.errorStatus() ? parser.errorStatus() : 200, stream.left(64));
    FUZZ_CHECK(response.serialize(true).startsWith("HTTP/1.1 "));
    return 0;
}
