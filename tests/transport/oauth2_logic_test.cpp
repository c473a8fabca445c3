// The sign-in's rules that need no server: PKCE, the URL rule, the token
// endpoint's answers, the redirect's verdicts and the client IDs' places.

#include "core/cp932.h"
#include "core/settings_files/profile_file.h"
#include "mail/transport/oauth2_clients.h"
#include "mail/transport/oauth2_network.h"
#include "mail/transport/oauth2_pkce.h"
#include "mail/transport/oauth2_redirect_listener.h"
#include "mail/transport/oauth2_token_reply.h"
#include "tests/support/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace lumopet::mail {
namespace {

TEST(Pkce, ChallengeOfTheRfc7636AppendixBVerifier) {
    EXPECT_EQ(PkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              QByteArray("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

TEST(Pkce, VerifiersAreUnreservedCharactersOfAllowedLengthAndNeverRepeat) {
    const QRegularExpression unreserved(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    QSet<QByteArray> seen;
    for (int i = 0; i < 200; ++i) {
        const PkcePair pair = MakePkcePair();
        ASSERT_TRUE(unreserved.match(QString::fromLatin1(pair.verifier)).hasMatch()) << pair.verifier.toStdString();
        EXPECT_EQ(pair.challenge, PkceChallenge(pair.verifier));
        seen.insert(pair.verifier);
    }
    EXPECT_EQ(seen.size(), 200);
    EXPECT_EQ(RandomUrlSafeText(96).size(), 128);
}

struct UrlCase {
    const char* url;
    bool allowed;
};

class EndpointUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(EndpointUrl, HttpsAnywhereHttpOnlyOnLoopback) {
    const Status checked = CheckEndpointUrl(QString::fromLatin1(GetParam().url), QStringLiteral("トークンの発行元"));
    EXPECT_EQ(checked.ok(), GetParam().allowed) << (checked.ok() ? "" : checked.error().toStdString());
    if (!checked.ok()) {
        EXPECT_TRUE(checked.error().contains(QStringLiteral("トークンの発行元")));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, EndpointUrl,
                         testing::Values(UrlCase{"https://oauth2.googleapis.com/token", true},
                                         UrlCase{"http://127.0.0.1:8080/token", true},
                                         UrlCase{"http://127.200.3.4/token", true},
                                         UrlCase{"http://[::1]:99/token", true},
                                         UrlCase{"http://localhost/token", true},
                                         UrlCase{"http://LocalHost:5/token", true},
                                         UrlCase{"http://[::ffff:127.0.0.1]/token", true},
                                         UrlCase{"http://oauth2.googleapis.com/token", false},
                                         UrlCase{"http://127.0.0.1.example.com/token", false},
                                         UrlCase{"http://localhost.example.com/token", false},
                                         UrlCase{"ftp://127.0.0.1/token", false},
                                         UrlCase{"https://user:pass@example.com/token", false},
                                         UrlCase{"oauth2.googleapis.com/token", false},
                                         UrlCase{"", false}));

const QDateTime kNow = QDateTime(QDate(2026, 12, 10), QTime(8, 0), Qt::UTC);
const QStringList kSecrets{QStringLiteral("RT-secret-1"), QStringLiteral("client-secret-2")};

TokenReplyData Http(int status, QByteArray body) {
    TokenReplyData data;
    data.httpStatus = status;
    data.body = std::move(body);
    data.contentType = "application/json";
    return data;
}

TokenReplyData NetworkFailure(QNetworkReply::NetworkError error, const char* text) {
    TokenReplyData data;
    data.error = error;
    data.errorText = QString::fromUtf8(text);
    return data;
}

struct ReplyCase {
    const char* name;
    TokenReplyData reply;
    TokenOutcome::Kind kind;
    const char* access = "";   // Granted
    qint64 lifetime = 0;       // Granted: seconds from kNow
    const char* refresh = "";  // Granted
    const char* textHas = "";  // not Granted
};

class TokenReply : public testing::TestWithParam<ReplyCase> {};

TEST_P(TokenReply, IsReadAsTheEndpointMeantItAndNoTextHoldsASecret) {
    const ReplyCase& c = GetParam();
    const TokenOutcome outcome = ReadTokenReply(c.reply, kNow, kSecrets);
    ASSERT_EQ(outcome.kind, c.kind) << outcome.text.toStdString();
    if (outcome.granted()) {
        EXPECT_EQ(outcome.grant.accessToken.toStdString(), c.access);
        EXPECT_EQ(kNow.secsTo(outcome.grant.expiresAt), c.lifetime);
        EXPECT_EQ(outcome.grant.refreshToken.toStdString(), c.refresh);
        return;
    }
    EXPECT_TRUE(outcome.text.contains(QString::fromUtf8(c.textHas))) << outcome.text.toStdString();
    for (const QString& secret : kSecrets) EXPECT_FALSE(outcome.text.contains(secret)) << outcome.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TokenReply,
    testing::Values(
        ReplyCase{"granted", Http(200, R"({"access_token":"AT","token_type":"Bearer","expires_in":3599,"refresh_token":"RT2"})"),
                  TokenOutcome::Kind::Granted, "AT", 3599, "RT2"},
        ReplyCase{"lifetime_as_string", Http(200, R"({"access_token":"AT","token_type":"bearer","expires_in":"120"})"),
                  TokenOutcome::Kind::Granted, "AT", 120},
        ReplyCase{"no_lifetime_is_an_hour", Http(200, R"({"access_token":"AT"})"), TokenOutcome::Kind::Granted, "AT",
                  3600},
        ReplyCase{"negative_lifetime_is_spent", Http(200, R"({"access_token":"AT","expires_in":-5})"),
                  TokenOutcome::Kind::Granted, "AT", 0},
        ReplyCase{"lifetime_not_a_number", Http(200, R"({"access_token":"AT","expires_in":"soon"})"),
                  TokenOutcome::Kind::Failed, "", 0, "", "expires_in"},
        ReplyCase{"other_token_type", Http(200, R"({"access_token":"AT","token_type":"mac"})"),
                  TokenOutcome::Kind::Failed, "", 0, "", "アクセストークンがありません"},
        ReplyCase{"no_access_token", Http(200, R"({"refresh_token":"RT2"})"), TokenOutcome::Kind::Failed, "", 0, "",
                  "アクセストークンがありません"},
        ReplyCase{"garbage", Http(200, "<html>hello</html>"), TokenOutcome::Kind::Failed, "", 0, "", "読めません"},
        ReplyCase{"invalid_grant",
                  Http(400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})"),
                  TokenOutcome::Kind::InvalidGrant, "", 0, "", "Token has been expired or revoked."},
        ReplyCase{"invalid_client", Http(401, R"({"error":"invalid_client","error_description":"bad client"})"),
                  TokenOutcome::Kind::Failed, "", 0, "", "HTTP 401 invalid_client: bad client"},
        ReplyCase{"server_error_page", Http(503, "<html>busy</html>"), TokenOutcome::Kind::Failed, "", 0, "",
                  "HTTP 503"},
        ReplyCase{"description_echoes_the_secrets",
                  Http(400, R"({"error":"invalid_request","error_description":"bad RT-secret-1 for client-secret-2"})"),
                  TokenOutcome::Kind::Failed, "", 0, "", "bad … for …"},
        ReplyCase{"invalid_grant_description_echoes_the_token",
                  Http(400, R"({"error":"invalid_grant","error_description":"RT-secret-1 revoked"})"),
                  TokenOutcome::Kind::InvalidGrant, "", 0, "", "… revoked"},
        ReplyCase{"error_code_with_control_characters", Http(400, "{\"error\":\"weird\\u0007\\ncode\"}"),
                  TokenOutcome::Kind::Failed, "", 0, "", "HTTP 400 weird code"},
        ReplyCase{"timed_out", NetworkFailure(QNetworkReply::OperationCanceledError, "Operation canceled"),
                  TokenOutcome::Kind::Failed, "", 0, "", "時間内に答えがありませんでした"},
        ReplyCase{"refused", NetworkFailure(QNetworkReply::ConnectionRefusedError, "Connection refused"),
                  TokenOutcome::Kind::Failed, "", 0, "", "接続できません: Connection refused"}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(TokenForm, EncodesEveryReservedByteAFormDecoderWouldMisread) {
    EXPECT_EQ(FormBody({{QStringLiteral("refresh_token"), QStringLiteral("1//a+b=c&d e%")},
                        {QStringLiteral("scope"), QStringLiteral("https://mail.google.com/ openid")}}),
              QByteArray("refresh_token=1%2F%2Fa%2Bb%3Dc%26d%20e%25&scope=https%3A%2F%2Fmail.google.com%2F%20openid"));
}

struct RedirectCase {
    const char* name;
    const char* method;
    const char* target;
    bool answeredBefore;
    RedirectKind kind;
    const char* code = "";
};

class Redirect : public testing::TestWithParam<RedirectCase> {};

TEST_P(Redirect, OnlyTheFirstWithOurStateAndACodeGoesOn) {
    const RedirectCase& c = GetParam();
    const RedirectVerdict verdict = JudgeRedirect(c.method, c.target, "S-123_abc", c.answeredBefore);
    EXPECT_EQ(verdict.kind, c.kind);
    EXPECT_EQ(verdict.code.toStdString(), c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Redirect,
    testing::Values(RedirectCase{"accepted", "GET", "/?code=abc&state=S-123_abc", false, RedirectKind::Accepted, "abc"},
                    RedirectCase{"code_percent_decoded", "GET", "/?state=S-123_abc&code=4%2F0A%2Bx", false,
                                 RedirectKind::Accepted, "4/0A+x"},
                    RedirectCase{"plus_is_a_blank", "GET", "/?code=a+b&state=S-123_abc&scope=x", false,
                                 RedirectKind::Accepted, "a b"},
                    RedirectCase{"wrong_state", "GET", "/?code=abc&state=S-999", false, RedirectKind::WrongState},
                    RedirectCase{"no_state", "GET", "/?code=abc", false, RedirectKind::WrongState},
                    RedirectCase{"state_twice", "GET", "/?code=abc&state=S-123_abc&state=S-123_abc", false,
                                 RedirectKind::WrongState},
                    RedirectCase{"no_code", "GET", "/?state=S-123_abc", false, RedirectKind::NoCode},
                    RedirectCase{"empty_code", "GET", "/?code=&state=S-123_abc", false, RedirectKind::NoCode},
                    RedirectCase{"code_twice", "GET", "/?code=a&code=b&state=S-123_abc", false, RedirectKind::NoCode},
                    RedirectCase{"user_said_no", "GET", "/?error=access_denied&state=S-123_abc", false,
                                 RedirectKind::ProviderRefused},
                    RedirectCase{"error_with_wrong_state", "GET", "/?error=access_denied&state=x", false,
                                 RedirectKind::WrongState},
                    RedirectCase{"second_time", "GET", "/?code=abc&state=S-123_abc", true, RedirectKind::Repeated},
                    RedirectCase{"favicon", "GET", "/favicon.ico", false, RedirectKind::NotOurs},
                    RedirectCase{"other_path_with_our_state", "GET", "/x?code=abc&state=S-123_abc", false,
                                 RedirectKind::NotOurs},
                    RedirectCase{"post", "POST", "/?code=abc&state=S-123_abc", false, RedirectKind::NotOurs}),
    [](const testing::TestParamInfo<RedirectCase>& info) { return std::string(info.param.name); });

// The client places: which wins, and that a place gives a client whole.
const OAuth2Client kBuilt{QStringLiteral("built-id"), QStringLiteral("built-secret")};

struct ClientCase {
    const char* name;
    QByteArray shipped;
    bool builtIn;
    QByteArray user;
    const char* issuer;
    const char* id;  // "": none, a failure
    const char* secret = "";
};

class ClientPlaces : public testing::TestWithParam<ClientCase> {};

TEST_P(ClientPlaces, TheLastPlaceWithAnIdWinsWithItsOwnSecret) {
    const ClientCase& c = GetParam();
    ClientSources sources{c.shipped, {}, c.user};
    if (c.builtIn) sources.builtIn.emplace_back(kGoogleIssuer, kBuilt);
    const Result<OAuth2Client> client = ChooseClient(sources, QString::fromLatin1(c.issuer));
    if (!*c.id) {
        ASSERT_FALSE(client.ok());
        EXPECT_TRUE(client.error().contains(QString::fromLatin1(c.issuer)));
        EXPECT_TRUE(client.error().contains(QStringLiteral("ClientId")));
        return;
    }
    ASSERT_TRUE(client.ok()) << client.error().toStdString();
    EXPECT_EQ(client.value().clientId.toStdString(), c.id);
    EXPECT_EQ(client.value().clientSecret.toStdString(), c.secret);
}

const QByteArray kEmptyShipped = "[accounts.google.com]\r\nClientId=\r\nClientSecret=\r\n[login.microsoftonline.com]\r\nClientId=\r\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, ClientPlaces,
    testing::Values(
        ClientCase{"nothing_anywhere", kEmptyShipped, false, {}, "accounts.google.com", ""},
        ClientCase{"shipped", "[accounts.google.com]\r\nClientId=s-id\r\nClientSecret=s-sec\r\n", false, {},
                   "accounts.google.com", "s-id", "s-sec"},
        ClientCase{"built_in_over_shipped", "[accounts.google.com]\r\nClientId=s-id\r\n", true, {},
                   "accounts.google.com", "built-id", "built-secret"},
        ClientCase{"built_in_over_empty_shipped", kEmptyShipped, true, {}, "accounts.google.com", "built-id",
                   "built-secret"},
        ClientCase{"user_over_built_in", kEmptyShipped, true, "[Accounts.Google.Com]\r\nclientid = u-id\r\nClientSecret=\"u-sec\"\r\n",
                   "accounts.google.com", "u-id", "u-sec"},
        ClientCase{"user_id_does_not_borrow_the_built_in_secret", kEmptyShipped, true,
                   "[accounts.google.com]\r\nClientId=u-id\r\n", "accounts.google.com", "u-id", ""},
        ClientCase{"user_file_with_an_empty_id_leaves_the_built_in", kEmptyShipped, true,
                   "[accounts.google.com]\r\nClientId=\r\nClientSecret=lost\r\n", "accounts.google.com", "built-id",
                   "built-secret"},
        ClientCase{"built_in_is_for_its_issuer_only", kEmptyShipped, true, {}, "login.microsoftonline.com", ""},
        ClientCase{"microsoft_from_the_user", kEmptyShipped, false, "[login.microsoftonline.com]\r\nClientId=m-id\r\n",
                   "login.microsoftonline.com", "m-id"},
        ClientCase{"other_section_only", "[example.com]\r\nClientId=x\r\n", false, {}, "accounts.google.com", ""}),
    [](const testing::TestParamInfo<ClientCase>& info) { return std::string(info.param.name); });

TEST(ClientPlaces, TheUsersFileInTheDataFolderIsReadAsCp932) {
    test::TempFolder folder;
    const ProgramPaths paths(folder.path());
    ASSERT_TRUE(paths.createFolders());
    folder.write(QStringLiteral("★MailData/oauth2_clients.ini"),
                 cp932::encode(QStringLiteral("; 社内の登録\r\n[login.microsoftonline.com]\r\nClientId=ms-from-user\r\n")));
    const Result<OAuth2Client> client = FindOAuth2Client(paths, kMicrosoftIssuer);
    ASSERT_TRUE(client.ok()) << client.error().toStdString();
    EXPECT_EQ(client.value().clientId, QStringLiteral("ms-from-user"));
}

TEST(ClientPlaces, TheShippedFileHasBothIssuersAndNoRegistration) {
    QFile shipped(QStringLiteral(LUMOPET_SOURCE_DIR "/mail/transport/oauth2_clients.ini"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    const QByteArray bytes = shipped.readAll();
    for (const QString& issuer : {kGoogleIssuer, kMicrosoftIssuer}) {
        EXPECT_TRUE(FindProfileValue(bytes, issuer, QStringLiteral("ClientId"))) << issuer.toStdString();
        EXPECT_FALSE(ClientFromFile(bytes, issuer)) << issuer.toStdString();
    }
    EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n"));
    for (char c : bytes) EXPECT_TRUE(static_cast<unsigned char>(c) < 0x80);
}

}  // namespace
}  // namespace lumopet::mail
