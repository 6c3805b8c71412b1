// Server, port, certificate, proxy and companion-mode decisions of the uploader, the sync policy
// reading, the network manager and the connection service. No traffic leaves the process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "PLMConstants.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "unit/upload/UploadTestSupport.h"

using pelio::test::LogCapture;

namespace {

class UploadConfigTest : public ::testing::Test {
  protected:
    uploadtest::UploadDoubles doubles;
    DataUploadHandler handler{nullptr, nullptr, nullptr};
    DataUploadHandlerPeer peer{handler};
};

TEST_F(UploadConfigTest, LocaleChoosesTheRegionAndModeChoosesTheServer) {
    doubles.prefs->setString(plm::PLMConstants::LOCALE, "zh-TW");
    EXPECT_EQ(peer.serverIp(), plm::HOST_KR_INTERACTION);
    doubles.prefs->setString(plm::PLMConstants::LOCALE, "zh-MO");
    EXPECT_EQ(peer.serverIp(), plm::HOST_US_INTERACTION);
    doubles.prefs->setString(plm::PLMConstants::LOCALE, "ja-jp");  // case-sensitive
    EXPECT_EQ(peer.serverIp(), plm::HOST_US_INTERACTION);
    doubles.prefs->remove(plm::PLMConstants::LOCALE);  // default en-US
    EXPECT_EQ(peer.serverIp(), plm::HOST_US_INTERACTION);

    doubles.prefs->setString(plm::PLMConstants::SERVER_IP, "127.0.0.1");
    EXPECT_EQ(peer.serverIp(), "127.0.0.1");
}

TEST_F(UploadConfigTest, CompanionModeIsCheckedOnceAndPicksTheContentServer) {
    doubles.connection->setProxy(plm::COMPANION_PROXY_MARKER);
    doubles.prefs->setString(plm::PLMConstants::LOCALE, "ko-KR");
    EXPECT_EQ(peer.serverIp(), plm::HOST_KR_CONTENT);
    // Cached: a pairing change is not seen by this handler.
    doubles.connection->setProxy("");
    EXPECT_TRUE(peer.companion());
    doubles.prefs->setString(plm::PLMConstants::LOCALE, "fr-FR");
    EXPECT_EQ(peer.serverIp(), plm::HOST_US_CONTENT);

    // Another proxy than the marker is stand-alone (the marker must match byte for byte).
    DataUploadHandler other(nullptr, nullptr, nullptr);
    DataUploadHandlerPeer otherPeer(other);
    doubles.connection->setProxy(std::string(plm::COMPANION_PROXY_MARKER) + " ");
    EXPECT_FALSE(otherPeer.companion());
    EXPECT_EQ(otherPeer.serverIp(), plm::HOST_US_INTERACTION);
}

TEST_F(UploadConfigTest, PortCertificateAndTls) {
    EXPECT_EQ(peer.port(), 443);  // absent
    for (auto [stored, used] : {std::pair{0, 443}, {1, 443}, {2, 2}, {8080, 8080}}) {
        doubles.prefs->setInt(plm::PLMConstants::PORT, stored);
        EXPECT_EQ(peer.port(), used) << stored;
    }

    EXPECT_EQ(peer.certiPath(), "UploadDataConstants");
    doubles.prefs->setString(plm::PLMConstants::CERT_PATH, "");
    EXPECT_EQ(peer.certiPath(), "UploadDataConstants");
    doubles.prefs->setString(plm::PLMConstants::CERT_PATH, "/etc/ssl/ca.pem");
    EXPECT_EQ(peer.certiPath(), "/etc/ssl/ca.pem");
    EXPECT_TRUE(peer.useTls());
}

TEST_F(UploadConfigTest, ProxySplit) {
    LogCapture log;
    std::string host = "unchanged";
    int port = -7;
    peer.splitProxy(host, nullptr);
    EXPECT_TRUE(log.hasMessage("Basket is NULL"));

    // No proxy, and a proxy without a colon: nothing stored.
    peer.splitProxy(host, &port);
    EXPECT_EQ(host, "unchanged");
    EXPECT_TRUE(log.hasMessage("Invalid proxy address"));
    doubles.connection->setProxy("proxyhost");
    peer.splitProxy(host, &port);
    EXPECT_EQ(port, -7);

    // Split at the first colon; the port follows the standard string-to-int rules.
    doubles.connection->setProxy("localhost:81:82");
    peer.splitProxy(host, &port);
    EXPECT_EQ(host, "localhost");
    EXPECT_EQ(port, 81);
    doubles.connection->setProxy("localhost:http");
    EXPECT_THROW(peer.splitProxy(host, &port), std::invalid_argument);

    // Connection service failures give no proxy.
    doubles.connection->failGetProxy = true;
    EXPECT_EQ(peer.proxy(), "");
    doubles.connection->failCreate = true;
    EXPECT_EQ(peer.proxy(), "");
}

TEST_F(UploadConfigTest, TransferSetupRefusesMissingHandles) {
    LogCapture log;
    curl_slist* list = curl_slist_append(nullptr, "Accept: application/json");
    EXPECT_FALSE(peer.setCurlEnvironment(nullptr, list));
    EXPECT_TRUE(log.hasMessage("There is no initated curl handle"));
    CURL* curl = curl_easy_init();
    EXPECT_FALSE(peer.setCurlEnvironment(curl, nullptr));
    EXPECT_TRUE(log.hasMessage("There is no initated header"));
    curl_easy_cleanup(curl);
    curl_slist_free_all(list);
}

TEST_F(UploadConfigTest, SyncPolicy) {
    LogCapture log;
    for (const char* bad : {"", "{}", "[1]", "{\"syncpolicy\":{}}"})
        peer.handlePolicy(bad);
    EXPECT_TRUE(log.hasMessage("Failed to parameter json"));
    EXPECT_FALSE(log.contains("factors"));  // a policy without parameters applies nothing
    peer.handlePolicy(
        "{\"syncpolicy\":{\"parameters\":{\"T\":8,\"R\":7,\"M\":6.4,\"H\":5,\"G\":4,\"F\":3,"
        "\"E\":2,\"D\":1}}}");
    EXPECT_TRUE(log.hasMessage("factors d[1], e[2], f[3], g[4], h[5], m[6], r[7], t[8]"));
}

TEST(ConnectionTest, ProxyUrlsAreReducedAndServiceSettingsOverrideTheSystem) {
    using pelio::platform::reduceProxyUrl;
    EXPECT_EQ(reduceProxyUrl("http://127.0.0.1:3128/"), "127.0.0.1:3128");
    EXPECT_EQ(reduceProxyUrl("https://user:secret@proxy.local:8443/path"), "proxy.local:8443");
    EXPECT_EQ(reduceProxyUrl("localhost:3128"), "localhost:3128");
    EXPECT_EQ(reduceProxyUrl(""), "");

    // The Linux implementation: the service's own settings override the system.
    pelio::test::TempHome home;
    pelio::platform::installConnection(nullptr);  // the Linux implementation
    setenv("https_proxy", "http://localhost:3128/", 1);
    auto read = [](int& type, std::string& proxy) {
        std::unique_ptr<pelio::platform::ConnectionHandle> handle;
        ASSERT_EQ(pelio::platform::connection().create(handle), 0);
        ASSERT_EQ(handle->getType(type), 0);
        ASSERT_EQ(handle->getProxy(pelio::platform::CONNECTION_ADDRESS_FAMILY_IPV4, proxy), 0);
    };
    int type = -1;
    std::string proxy;
    read(type, proxy);
    EXPECT_EQ(proxy, "localhost:3128");
    EXPECT_TRUE(type == 0 || type == 3);

    std::filesystem::create_directories(home.configHome() + "/pelio-platform");
    auto write = [&](const std::string& settings) {
        std::ofstream(home.configHome() + "/pelio-platform/settings.ini") << "[settings]\n"
                                                                          << settings;
    };
    write("memory/dnet/status=2\nmemory/dnet/proxy=\n");
    read(type, proxy);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(proxy, "");  // empty override: no proxy, whatever the environment says
    write("memory/dnet/status=0\nmemory/dnet/proxy=127.0.0.1:8888\n");
    read(type, proxy);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(proxy, "127.0.0.1:8888");
    unsetenv("https_proxy");
}

}  // namespace
