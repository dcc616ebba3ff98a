// The relay's request reader and store: the input as one request, fed in two pieces and
// whole, which must end alike (the reader checks the head byte by byte as it comes); what
// it stores must be the accepted body of a request with a valid route, nothing else.
#include "relayrequest.h"
#include "relaystore.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const int split = size > 0 ? int(data[0]) % int(size) : 0;
    Relay::Request request;
    request.feed(bytes.left(split));
    request.feed(bytes.mid(split));
    Relay::Request whole;
    whole.feed(bytes);
    if (whole.state() != request.state() || whole.status() != request.status() || whole.body() != request.body())
        std::abort();
    Relay::Store store;
    if (request.state() != Relay::Request::complete) {
        if (request.state() == Relay::Request::failed && (request.status() < 400 || request.reason().isEmpty()))
            std::abort();
        return 0;
    }
    const QByteArray body = request.body();
    const Relay::Answer answer = store.exchange(body, 0);
    const bool routable = body.size() >= Relay::minFrame && body.at(0) == 1 && (body.at(1) == 0 || body.at(1) == 1);
    if ((answer.status == 204) != routable || store.channels() != (routable ? 1 : 0)
        || store.bytes() != (routable ? body.size() : 0))
        std::abort();
    return 0;
}
