// serve's answer heads, written by hand into a buffer each connection keeps,
// against the bytes Beast's serializer gave the same answer before: every
// status serve answers, both versions, kept or closed, GET and HEAD, and
// further fields that take the place of the server's own.
#include <boost/beast/http.hpp>

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sensorhost/serve/answer_head.h"

namespace {

namespace http = boost::beast::http;
using Fields = std::vector<std::pair<std::string, std::string>>;

// What serve sent through Beast for an answer.
std::string BeastAnswer(unsigned status, unsigned version, const std::string& contentType, const Fields& more,
                        const std::string& body, bool head, bool keepAlive) {
    http::response<http::string_body> response;
    // Set before keep_alive below, which looks at the version to decide whether a Connection field
    // is needed.
    response.version(version);
    response.result(status);
    // set replaces a field of the same name whatever its case, so the order matters: the server's
    // own fields come first, and those of the answer can then take their place.
    response.set(http::field::server, "sensorhost");
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    if (!contentType.empty()) {
        response.set(http::field::content_type, contentType);
    }
    for (const auto& field : more) {
        response.set(field.first, field.second);
    }
    // Always the full body's size: an answer to HEAD states the length that GET would send, though
    // it carries no body.
    response.content_length(body.size());
    if (!head) {
        response.body() = body;
    }
    response.keep_alive(keepAlive);
    std::ostringstream out;
    out << response;
    return out.str();
}

struct FieldsCase {
    const char* name;
    std::string contentType;
    // Order counts: of two fields with one name, the later wins.
    Fields more;
};

// GoogleTest finds this by its name and prints the case with it, instead of dumping the bytes of
// the struct.
void PrintTo(const FieldsCase& c, std::ostream* os) { *os << c.name; }

class AnswerHeadOf : public ::testing::TestWithParam<FieldsCase> {};

TEST_P(AnswerHeadOf, IsWhatBeastWrote) {
    const FieldsCase& c = GetParam();
    // Sizes 0, 37 and 6270 give a Content-Length of one, two and four digits.
    const std::string bodies[] = {"", "# HELP hwsensors_up 1\nhwsensors_up 1\n", std::string(6270, 'm')};
    // The same string serves every combination and starts out filled, so a writer that appended,
    // or left an old tail behind a shorter head, would fail.
    std::string out = "left from the answer before, longer than some heads are";
    for (const unsigned status : {200u, 400u, 404u, 405u, 414u, 421u, 431u}) {
        for (const unsigned version : {10u, 11u}) {
            for (const bool keepAlive : {false, true}) {
                for (const bool head : {false, true}) {
                    for (const std::string& body : bodies) {
                        sensorhost::AnswerHead fields;
                        fields.status = status;
                        // The phrase comes from Beast's own table, so the comparison does not
                        // depend on a second list of phrases.
                        fields.reason = http::obsolete_reason(http::int_to_status(status));
                        fields.version = version;
                        fields.contentType = c.contentType;
                        // Only a pointer is stored, so the list has to outlive the call below; the
                        // test's parameter does.
                        fields.more = &c.more;
                        fields.contentLength = body.size();
                        fields.keepAlive = keepAlive;
                        sensorhost::WriteAnswerHead(fields, out);
                        // The writer makes the head alone, so the body is added here, for GET
                        // only, to match a whole answer.
                        EXPECT_EQ(out + (head ? "" : body),
                                  BeastAnswer(status, version, c.contentType, c.more, body, head, keepAlive))
                            << status << " HTTP/1." << version % 10 << (keepAlive ? " kept" : " closed")
                            << (head ? " HEAD " : " GET ") << body.size() << " bytes";
                    }
                }
            }
        }
    }
}

// Names are written in differing case so that replacing has to ignore it: "content-type" displaces
// the given type, "SERVER" the server's name, and of X-Twice 1 and x-twice 3 only the 3 remains.
// Since whole texts are compared, the writer must also match Beast in the spelling and position of
// a replaced field.
INSTANTIATE_TEST_SUITE_P(
    Table, AnswerHeadOf,
    ::testing::Values(
        FieldsCase{"NoBodyType", "", {}},
        FieldsCase{"Metrics", "text/plain; version=0.0.4; charset=utf-8", {}},
        FieldsCase{"AnAllowField", "text/plain; charset=utf-8", {{"Allow", "GET, HEAD"}}},
        FieldsCase{"ThePagePolicy", "text/html; charset=utf-8",
                   {{"Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'"}}},
        FieldsCase{"ABodyTypeInPlaceOfTheGivenOne", "text/plain", {{"content-type", "application/json"}}},
        FieldsCase{"AServerFieldInPlaceOfTheServers", "", {{"SERVER", "other"}, {"X-After", "1"}}},
        FieldsCase{"TheLastOfTwoOfOneName", "application/json", {{"X-Twice", "1"}, {"X-Other", "2"}, {"x-twice", "3"}}}),
    [](const ::testing::TestParamInfo<FieldsCase>& c) { return std::string(c.param.name); });

}  // namespace
