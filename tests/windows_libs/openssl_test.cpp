// OpenSSL as scripts/win-deps builds it for Windows: a TLS handshake between
// a client and a server in memory, the client verifying the server's
// certificate and name as the IMAP session does.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace {

// Carries the free function in the type, so the owning pointers below need no stored deleter and
// each type can be released only by its own function.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Ctx = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using Ssl = std::unique_ptr<SSL, Deleter<SSL_free>>;

// A self-signed certificate for localhost over a new P-256 key.
Cert self_signed(EVP_PKEY* key) {
  Cert cert(X509_new());
  // The field counts from zero: 2 means version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Starts a minute in the past, so the certificate is already valid when it is checked, and runs
  // out after an hour.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer and subject are the same name, which makes the certificate its own issuer.
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  // With a DNS name in the subject alternative name, the host check goes by that and not by the
  // CN.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    // The certificate takes a copy, so the extension is still ours to free.
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers everything set above.
  EXPECT_GT(X509_sign(cert.get(), key, EVP_sha256()), 0);
  return cert;
}

// The outcome as the tests see it. The verify code is the client's and is filled in on failure
// too; version and echoed stay empty unless both ends finished.
struct Handshake {
  bool ok = false;
  long verify = X509_V_OK;
  std::string version;
  // What the server read from the client; nothing is sent back.
  std::string echoed;
};

// Runs both ends over a pair of memory BIOs until each has finished (or one
// has failed), then sends a line from the client to the server.
Handshake run(SSL_CTX* server_ctx, SSL_CTX* client_ctx, const char* host) {
  Ssl server(SSL_new(server_ctx)), client(SSL_new(client_ctx));
  BIO *c_side = nullptr, *s_side = nullptr;
  // Zero asks for the default buffer size in each direction.
  BIO_new_bio_pair(&c_side, 0, &s_side, 0);
  // One BIO serves for both reading and writing, and the SSL object takes it over, so neither side
  // is freed here.
  SSL_set_bio(client.get(), c_side, c_side);
  SSL_set_bio(server.get(), s_side, s_side);
  // This name is sent to the server; the next call sets the name the certificate is checked
  // against. One doesn't imply the other.
  SSL_set_tlsext_host_name(client.get(), host);
  SSL_set1_host(client.get(), host);
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(server.get());
  Handshake h;
  bool c_done = false, s_done = false, failed = false;
  // The limit ends the loop should neither side get any further.
  for (int i = 0; i < 100 && !(c_done && s_done) && !failed; ++i) {
    for (auto [ssl, done] : {std::pair{client.get(), &c_done}, std::pair{server.get(), &s_done}}) {
      if (*done) continue;
      int r = SSL_do_handshake(ssl);
      if (r == 1) *done = true;
      int e = SSL_get_error(ssl, r);
      // Wanting to read or write just means the other end has to move first, so its turn comes
      // next. Any other error stops the loop once this round is over.
      if (r != 1 && e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) failed = true;
    }
  }
  // Read before the early return, because the refusal tests need the reason.
  h.verify = SSL_get_verify_result(client.get());
  h.ok = c_done && s_done;
  if (!h.ok) return h;
  h.version = SSL_get_version(client.get());
  const char line[] = "a1 NOOP\r\n";
  // The line is far smaller than the pair's buffer, so a single write and a single read carry it
  // whole.
  EXPECT_EQ(SSL_write(client.get(), line, sizeof line - 1), static_cast<int>(sizeof line - 1));
  char buf[64];
  int n = SSL_read(server.get(), buf, sizeof buf);
  if (n > 0) h.echoed.assign(buf, static_cast<std::size_t>(n));
  return h;
}

class WinOpenssl : public ::testing::Test {
 protected:
  void SetUp() override {
    key_.reset(EVP_EC_gen("P-256"));
    ASSERT_TRUE(key_);
    cert_ = self_signed(key_.get());
    server_.reset(SSL_CTX_new(TLS_server_method()));
    ASSERT_EQ(SSL_CTX_use_certificate(server_.get(), cert_.get()), 1);
    // The key comes after the certificate, so this call also checks that the two belong together.
    ASSERT_EQ(SSL_CTX_use_PrivateKey(server_.get(), key_.get()), 1);
  }

  // A client that trusts <trusted> alone (none: nothing) and refuses what it cannot verify.
  Ctx client(X509* trusted, int min_version = TLS1_2_VERSION) {
    Ctx ctx(SSL_CTX_new(TLS_client_method()));
    // With peer verification on, a client ends the handshake on a bad certificate instead of
    // merely noting the result.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_min_proto_version(ctx.get(), min_version);
    // The store holds a reference of its own, so cert_ remains the fixture's.
    if (trusted) X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), trusted);
    return ctx;
  }

  Key key_;
  Cert cert_;
  Ctx server_;
};

TEST_F(WinOpenssl, ClientVerifiesTheServerItTrustsAndTalks) {
  // The server sets no upper limit, so both minimums end in TLS 1.3; the minimum of 1.2 shows that
  // the higher version is preferred.
  for (int min : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(min);
    Ctx c = client(cert_.get(), min);
    Handshake h = run(server_.get(), c.get(), "localhost");
    EXPECT_TRUE(h.ok);
    EXPECT_EQ(h.verify, X509_V_OK);
    EXPECT_EQ(h.version, "TLSv1.3");
    EXPECT_EQ(h.echoed, "a1 NOOP\r\n");
  }
  // Up to TLS 1.2 only, the client still gets through.
  Ctx c = client(cert_.get());
  SSL_CTX_set_max_proto_version(c.get(), TLS1_2_VERSION);
  Handshake h = run(server_.get(), c.get(), "localhost");
  EXPECT_TRUE(h.ok);
  EXPECT_EQ(h.version, "TLSv1.2");
}

TEST_F(WinOpenssl, ClientRefusesAnUntrustedCertificateOrAnotherName) {
  struct Case {
    bool trust;
    const char* host;
    long verify;
  };
  // Each case has one cause: the first has the right name but no trust, the second has trust but
  // the wrong name.
  for (const Case& k : {Case{false, "localhost", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
                        Case{true, "imap.example.org", X509_V_ERR_HOSTNAME_MISMATCH}}) {
    SCOPED_TRACE(k.host);
    Ctx c = client(k.trust ? cert_.get() : nullptr);
    Handshake h = run(server_.get(), c.get(), k.host);
    EXPECT_FALSE(h.ok);
    EXPECT_EQ(h.verify, k.verify);
    // The refused handshake leaves entries in the thread's error queue, which SSL_get_error looks
    // at in the next round.
    ERR_clear_error();
  }
}

TEST(WinOpensslCrypto, DigestAndRandomBytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  ASSERT_EQ(EVP_Digest("abc", 3, md, &len, EVP_sha256(), nullptr), 1);
  std::string hex;
  // The high half of each byte comes first: 0xba gives "b", then "a".
  for (unsigned i = 0; i < len; ++i)
    hex += "0123456789abcdef"[md[i] >> 4], hex += "0123456789abcdef"[md[i] & 15];
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Both arrays start as zeros, so a generator that reported success without writing would leave
  // them equal and fail the check below.
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_EQ(RAND_bytes(a, sizeof a), 1);
  ASSERT_EQ(RAND_bytes(b, sizeof b), 1);
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), sizeof a),
            std::string(reinterpret_cast<char*>(b), sizeof b));
}

}  // namespace
