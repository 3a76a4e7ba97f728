/*
 * Creates a small test PKI by running the openssl command: two self-signed CAs and three leaf
 * certificates signed by the first. The first call of testCertificates constructs a static Owner,
 * whose constructor runs make to fill in the paths and generate the files; later calls return the
 * same result. Failures are not thrown but left in the ok, opensslFound and error fields. The
 * directory lives until the Owner is destroyed at program exit.
 */
#include "service/TestCertificates.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace servicetest {
namespace {

// The command's output is discarded, so the command line itself is what error reports. It goes
// through the shell, which is why the arguments used here contain no spaces or quotes.
bool run(const std::string& command, std::string& error) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) return true;
    error = "failed: " + command;
    return false;
}

bool write(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return bool(out);
}

void make(TestCertificates& c);

// Ties the directory to the lifetime of the certificates. Copying is deleted because each copy's
// destructor would remove the same directory.
struct Owner {
    Owner() { make(certs); }
    Owner(const Owner&) = delete;
    TestCertificates certs;
    ~Owner() {
        std::error_code ignored;
        // dir is empty when make gave up before creating it. The error_code overload keeps a
        // failed removal from throwing out of the destructor.
        if (!certs.dir.empty()) std::filesystem::remove_all(certs.dir, ignored);
    }
};

void make(TestCertificates& c) {
    if (access(kOpensslPath, X_OK) != 0) {
        c.error = std::string(kOpensslPath) + " is missing";
        return;
    }
    // Set before anything else can fail, so that a later failure fails the tests instead of
    // skipping them.
    c.opensslFound = true;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qal_service_certs_XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real directory name
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        c.error = "cannot make a temporary directory";
        return;
    }
    c.dir = pattern;
    const std::string d = c.dir + "/";
    c.caCert = d + "ca.pem";
    c.otherCaCert = d + "other-ca.pem";
    c.serverCert = d + "server.pem";
    c.serverKey = d + "server.key";
    c.otherHostCert = d + "otherhost.pem";
    c.otherHostKey = d + "otherhost.key";
    c.clientCert = d + "client.pem";
    c.clientKey = d + "client.key";
    const std::string ossl = std::string(kOpensslPath) + " ";
    // openssl reads the client key's password from its environment, so that
    // no released command line of this process holds it (the secret tests
    // search released memory for it).
    setenv("QAL_TEST_CLIENT_KEY_PASSWORD", TestCertificates::kClientKeyPassword, 1);
    const std::string pass = "env:QAL_TEST_CLIENT_KEY_PASSWORD";

    // Writes name.key and name.pem; the names passed below must match the paths set above.
    auto ca = [&](const std::string& name, const std::string& cn) {
        return run(ossl + "req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " + d + name +
                       ".key -out " + d + name + ".pem -subj /CN=" + cn +
                       " -addext basicConstraints=critical,CA:TRUE" +
                       " -addext keyUsage=critical,keyCertSign,cRLSign",
                   c.error);
    };
    // A leaf signed by the CA; key encrypted when keyPass is given.
    auto leaf = [&](const std::string& name, const std::string& cn, const std::string& ext,
                    const std::string& keyPass) {
        if (!write(d + name + ".ext", ext)) return false;
        // With a password source this gives " -passout env:QAL_TEST_CLIENT_KEY_PASSWORD"; without
        // one, -nodes leaves the key unencrypted.
        const std::string keyOption = keyPass.empty() ? " -nodes" : " -passout " + keyPass;
        return run(ossl + "req -newkey rsa:2048" + keyOption + " -keyout " + d + name +
                       ".key -out " + d + name + ".csr -subj /CN=" + cn,
                   c.error) &&
               run(ossl + "x509 -req -days 2 -in " + d + name + ".csr -CA " + c.caCert +
                       " -CAkey " + d + "ca.key -CAcreateserial -out " + d + name +
                       ".pem -extfile " + d + name + ".ext",
                   c.error);
    };
    // The order matters: each leaf is signed with ca.key, which the first call creates. The chain
    // stops at the first failure.
    c.ok = ca("ca", "qal-test-ca") && ca("other-ca", "qal-other-ca") &&
           leaf("server", "localhost",
                "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n", "") &&
           leaf("otherhost", "otherhost.example",
                "subjectAltName=DNS:otherhost.example\nextendedKeyUsage=serverAuth\n", "") &&
           leaf("client", "qal-client", "extendedKeyUsage=clientAuth\n", pass);
}

}  // namespace

const TestCertificates& testCertificates() {
    // Initialization of a local static runs once even when several threads call at the same time.
    static const Owner owner;
    return owner.certs;
}

}  // namespace servicetest
