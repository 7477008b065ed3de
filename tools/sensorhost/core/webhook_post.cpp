// --alarm-webhook's POST: Beast over Asio, as serve's server is, on a
// private io_context of the action's own thread. Every step from the
// connect to the answer's head is under one deadline, and the thread looks
// at the end of the command between turns of the loop, so that a receiver
// that accepts and never answers costs one try's limit at most.

// Asio brings winsock2.h, which must come before windows.h.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>

#include "common/console.h"
#include "common/text.h"
#include "sensorhost/core/alarm_delivery.h"

namespace sensorhost {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct TryOutcome {
    int status = 0;  // the answer's, 0 for none
    bool abandoned = false;
    std::string failure;  // why there is no answer
};

// The reason of a failed step, in the system's words where it has them (in
// UTF-8, as every log line is).
std::string Reason(const beast::error_code& ec, DWORD limitMs) {
    if (ec == beast::error::timeout) {
        return "no answer within " + SecondsText(limitMs);
    }
    if (ec.category() == asio::error::get_system_category()) {
        return hwtools::SystemMessage(static_cast<DWORD>(ec.value()));
    }
    return ec.message();
}

// Why reading the answer's head failed. A receiver that sent something that
// is not HTTP did answer: "no answer" would send its owner looking at the
// network, where the fault is in the receiver.
std::string AnswerFault(const beast::error_code& ec, DWORD limitMs) {
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
        return "no answer: the receiver closed the connection before its answer's head was whole";
    }
    if (ec == http::error::header_limit) {
        return "an answer whose head is longer than 16 KB, which sensorhost does not read";
    }
    if (ec.category() == http::make_error_code(http::error::bad_status).category()) {
        return "an answer that is not HTTP (" + ec.message() + ")";
    }
    return "no answer: " + Reason(ec, limitMs);
}

TryOutcome TryOnce(const WebhookTarget& target, const std::string& body, DWORD limitMs, HANDLE abandon) {
    asio::io_context io;
    tcp::resolver resolver(io);
    beast::tcp_stream stream(io);
    http::request<http::string_body> request{http::verb::post, target.path, 11};
    request.set(http::field::host, target.hostField);
    request.set(http::field::user_agent, "sensorhost/" HWSENSORS_VERSION_TEXT);
    request.set(http::field::content_type, "application/json; charset=utf-8");
    request.set(http::field::connection, "close");
    request.body() = body;
    request.prepare_payload();
    beast::flat_buffer buffer;
    // The head tells the delivery; a body, whatever its size, is not read.
    http::response_parser<http::empty_body> parser;
    parser.header_limit(16 * 1024);
    TryOutcome outcome;
    const auto fail = [&](const char* step, const beast::error_code& ec) {
        outcome.failure = std::string(step) + ": " + Reason(ec, limitMs);
    };
    stream.expires_after(std::chrono::milliseconds(limitMs));
    resolver.async_resolve(target.host, target.port, [&](beast::error_code resolved, tcp::resolver::results_type found) {
        if (resolved) {
            return fail("cannot find the host", resolved);
        }
        stream.async_connect(found, [&](beast::error_code connected, const tcp::endpoint&) {
            if (connected) {
                return fail("cannot connect", connected);
            }
            http::async_write(stream, request, [&](beast::error_code sent, std::size_t) {
                if (sent) {
                    return fail("cannot send", sent);
                }
                http::async_read_header(stream, buffer, parser, [&](beast::error_code answered, std::size_t) {
                    if (answered) {
                        outcome.failure = AnswerFault(answered, limitMs);
                        return;
                    }
                    outcome.status = static_cast<int>(parser.get().result_int());
                });
            });
        });
    });
    // The resolver has no deadline of its own: the loop keeps the try's
    // whole limit, and cuts it short at the command's end.
    const double end = hwtools::ElapsedMs() + limitMs + 200;
    bool cut = false;
    while (!io.stopped()) {
        io.run_for(std::chrono::milliseconds(50));
        const bool ending = WaitForSingleObject(abandon, 0) == WAIT_OBJECT_0;
        if (!cut && (ending || hwtools::ElapsedMs() > end)) {
            cut = true;
            outcome.abandoned = ending;
            resolver.cancel();
            beast::error_code ignored;
            stream.socket().close(ignored);
        }
    }
    if (outcome.status == 0 && outcome.failure.empty()) {
        outcome.failure = "no answer within " + SecondsText(limitMs);
    }
    return outcome;
}

// An answer that a second try would get again: the receiver refuses this
// request (but for its "too slow" and "too many").
bool Final(int status) { return status >= 400 && status < 500 && status != 408 && status != 429; }

}  // namespace

void PostAlarmToWebhook(const WebhookTarget& target, const AlarmNotice& notice, DWORD limitMs, HANDLE abandon,
                        const DeliveryLog& log) {
    const std::string body = WebhookBody(notice);
    const std::string to = " to " + hwtools::QuoteLine(target.url) + " " + EventTold(notice);
    for (int attempt = 1; attempt <= WebhookTries; ++attempt) {
        const double started = hwtools::ElapsedMs();
        const TryOutcome o = TryOnce(target, body, limitMs, abandon);
        const std::string tries = " (try " + std::to_string(attempt) + " of " + std::to_string(WebhookTries) + ")";
        if (o.status >= 200 && o.status < 300) {
            log("--alarm-webhook: delivered" + to + ": HTTP " + std::to_string(o.status) + " after " +
                SecondsText(hwtools::ElapsedMs() - started) + (attempt > 1 ? tries : std::string()));
            return;
        }
        const std::string what = o.status != 0 ? "answered HTTP " + std::to_string(o.status) : o.failure;
        if (o.abandoned) {
            log("--alarm-webhook: not delivered" + to + ": sensorhost ended during try " + std::to_string(attempt));
            return;
        }
        if (attempt == WebhookTries || Final(o.status)) {
            log("--alarm-webhook: not delivered" + to + ": " + what + tries);
            return;
        }
        const DWORD pause = WebhookBackoffMs[attempt - 1];
        log("--alarm-webhook: not yet delivered" + to + ": " + what + tries + "; again in " + SecondsText(pause));
        if (WaitForSingleObject(abandon, pause) == WAIT_OBJECT_0) {
            log("--alarm-webhook: not delivered" + to + ": sensorhost ended after try " + std::to_string(attempt));
            return;
        }
    }
}

}  // namespace sensorhost
