"""Certificates for the TLS tests, made afresh for every test module.

A throwaway certificate authority signs a server certificate for "localhost"
and 127.0.0.1; next to it are certificates that a client must refuse, each
for one reason only.  Everything is written as PEM files into a temporary
directory of the test run; nothing is committed and nothing is printed.

Use in a test module, through conftest.py's fixture (made once a module):

    def test_x(pki, quorlex):
        context = pki.server_context("expired")
        quorlex(..., prefix=pki.trusted)   # SSL_CERT_FILE=<the CA>
"""

import base64
import datetime
import hashlib
import ipaddress
import os
import secrets
import shutil
import ssl
import subprocess
import warnings

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

LOCALHOST_IP = ipaddress.ip_address("127.0.0.1")
LOCALHOST_IPV6 = ipaddress.ip_address("::1")
SECOND_IPV6 = ipaddress.ip_address("fd00::25")  # test_ipv6.py puts it on the loopback

# name: what the certificate served under that name is.
SERVER_CERTIFICATES = {
    "good": "for localhost and 127.0.0.1, signed by the trusted authority",
    "chain": "the good names, signed by an intermediate authority that is served with it",
    "unknown-ca": "the good names, signed by an authority nobody trusts (served alone)",
    "unknown-ca-chain": "the good names, signed by an authority nobody trusts (served with it)",
    "self-signed": "the good names, signed by its own key",
    "other-name": "for other.test only, signed by the trusted authority",
    "expired": "the good names, signed by the trusted authority, valid until yesterday",
    "dns-only": "for localhost only (no IP address), signed by the trusted authority",
    "ip-only": "for 127.0.0.1 only (no DNS name), signed by the trusted authority",
    "ip-as-dns": "for the DNS name \"127.0.0.1\" (no IP address), signed by the trusted authority",
    "ipv6-only": "for ::1 and fd00::25 only (no DNS name), signed by the trusted authority",
    "ipv6-as-dns": "for the DNS name \"::1\" (no IP address), signed by the trusted authority",
    "wildcard": "for *.example.test only, signed by the trusted authority",
    "cn-only": "common name localhost, no DNS name (IP 127.0.0.1 only), signed by the trusted authority",
    "cn-beside-dns": "common name localhost beside the DNS name other.test, signed by the trusted authority",
}


def _now():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


def _key():
    # P-256 keys are made in no time; RSA keys would cost a second a module.
    return ec.generate_private_key(ec.SECP256R1())


def _full_length_rsa_key():
    """An RSA key of 2048 bits whose private exponent and CRT parts are of
    full length: Wine 8 hands its SChannel's GnuTLS a key whose d (256
    bytes), d mod (p-1), d mod (q-1) or q^-1 mod p (128 bytes each) is
    shorter, with a zero byte in front, as a broken key (one in about 60)."""
    from cryptography.hazmat.primitives.asymmetric import rsa
    for _ in range(64):
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        numbers = key.private_numbers()
        lengths = [(numbers.d, 256), (numbers.dmp1, 128), (numbers.dmq1, 128), (numbers.iqmp, 128)]
        if all(value.bit_length() > 8 * (size - 1) for value, size in lengths):
            return key
    raise AssertionError("no RSA key of full length in 64 tries")


def _name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "QUORLEX tests"),
                      x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def _certificate(subject, subject_key, issuer, issuer_key, *, authority, names=(), ips=(),
                 not_before=None, not_after=None):
    now = _now()
    builder = (x509.CertificateBuilder()
               .subject_name(subject)
               .issuer_name(issuer)
               .public_key(subject_key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(not_before or now - datetime.timedelta(days=1))
               .not_valid_after(not_after or now + datetime.timedelta(days=30))
               .add_extension(x509.SubjectKeyIdentifier.from_public_key(subject_key.public_key()),
                              critical=False)
               .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer_key.public_key()),
                              critical=False))
    if authority:
        builder = (builder
                   .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                   .add_extension(x509.KeyUsage(digital_signature=False, content_commitment=False,
                                                key_encipherment=False, data_encipherment=False,
                                                key_agreement=False, key_cert_sign=True, crl_sign=True,
                                                encipher_only=False, decipher_only=False), critical=True))
    else:
        alternatives = [x509.DNSName(n) for n in names] + [x509.IPAddress(ip) for ip in ips]
        builder = (builder
                   .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                   .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False,
                                                key_encipherment=False, data_encipherment=False,
                                                key_agreement=False, key_cert_sign=False, crl_sign=False,
                                                encipher_only=False, decipher_only=False), critical=True)
                   .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
                   .add_extension(x509.SubjectAlternativeName(alternatives), critical=False))
    # Wine 8 takes an ECDSA signature whose r or s is shorter than the
    # curve's 32 bytes (one in about 128) for a bad one: sign again until
    # both are whole, so that no run trusts by chance.
    for _ in range(64):
        certificate = builder.sign(issuer_key, hashes.SHA256())
        if all(value.bit_length() > 248 for value in decode_dss_signature(certificate.signature)):
            return certificate
    raise AssertionError("no signature of full length in 64 tries")


def _old_protocols(context, versions):
    context.set_ciphers("DEFAULT:@SECLEVEL=0")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # TLS 1.0 and 1.1 are, on purpose
        context.minimum_version, context.maximum_version = versions


def _pem(certificate):
    return certificate.public_bytes(serialization.Encoding.PEM)


class Pki:
    """The authorities and server certificates of one test module, as files
    in `directory`: ca.pem (the authority to trust), server-key.pem, and
    NAME.pem for each of SERVER_CERTIFICATES (the chain the server sends)."""

    def __init__(self, directory):
        self.directory = directory
        ca_key, rogue_key, intermediate_key, server_key = _key(), _key(), _key(), _key()
        ca_name = _name("QUORLEX test authority")
        rogue_name = _name("QUORLEX unknown authority")
        intermediate_name = _name("QUORLEX test intermediate")
        now = _now()

        ca = _certificate(ca_name, ca_key, ca_name, ca_key, authority=True)
        self._ca_key = ca_key
        rogue = _certificate(rogue_name, rogue_key, rogue_name, rogue_key, authority=True)
        intermediate = _certificate(intermediate_name, intermediate_key, ca_name, ca_key, authority=True)

        def leaf(issuer_name, issuer_key, common_name="localhost", names=("localhost",), ips=(LOCALHOST_IP,),
                 **dates):
            # A client may fall back to the common name when no DNS name is
            # listed: it is one of the certificate's own names, or none.
            return _certificate(_name(common_name), server_key, issuer_name, issuer_key, authority=False,
                                names=names, ips=ips, **dates)

        chains = {
            "good": [leaf(ca_name, ca_key)],
            "chain": [leaf(intermediate_name, intermediate_key), intermediate],
            "unknown-ca": [leaf(rogue_name, rogue_key)],
            "unknown-ca-chain": [leaf(rogue_name, rogue_key), rogue],
            "self-signed": [leaf(_name("localhost"), server_key)],
            "other-name": [leaf(ca_name, ca_key, "other.test", names=("other.test",), ips=())],
            "expired": [leaf(ca_name, ca_key, not_before=now - datetime.timedelta(days=60),
                             not_after=now - datetime.timedelta(days=1))],
            "dns-only": [leaf(ca_name, ca_key, ips=())],
            "ip-only": [leaf(ca_name, ca_key, "QUORLEX test server", names=(), ips=(LOCALHOST_IP,))],
            "ip-as-dns": [leaf(ca_name, ca_key, "127.0.0.1", names=("127.0.0.1",), ips=())],
            "ipv6-only": [leaf(ca_name, ca_key, "QUORLEX test server", names=(), ips=(LOCALHOST_IPV6, SECOND_IPV6))],
            "ipv6-as-dns": [leaf(ca_name, ca_key, "::1", names=("::1",), ips=())],
            "wildcard": [leaf(ca_name, ca_key, "*.example.test", names=("*.example.test",), ips=())],
            "cn-only": [leaf(ca_name, ca_key, names=())],
            "cn-beside-dns": [leaf(ca_name, ca_key, names=("other.test",), ips=())],
        }
        assert set(chains) == set(SERVER_CERTIFICATES)

        self.ca_file = os.path.join(directory, "ca.pem")
        self.rogue_ca_file = os.path.join(directory, "rogue-ca.pem")
        self.key_file = os.path.join(directory, "server-key.pem")
        self._write(self.ca_file, _pem(ca))
        self._write(self.rogue_ca_file, _pem(rogue))
        self._write(self.key_file, server_key.private_bytes(serialization.Encoding.PEM,
                                                            serialization.PrivateFormat.PKCS8,
                                                            serialization.NoEncryption()), private=True)
        self.chain_files = {}
        for name, chain in chains.items():
            path = os.path.join(directory, f"{name}.pem")
            self._write(path, b"".join(_pem(c) for c in chain))
            self.chain_files[name] = path

    def _client_certificate(self, key):
        """A client certificate for `key`, signed by the test authority."""
        with open(self.ca_file, "rb") as f:
            ca = x509.load_pem_x509_certificate(f.read())
        now = _now()
        return (x509.CertificateBuilder()
                .subject_name(_name("QUORLEX test client"))
                .issuer_name(ca.subject)
                .public_key(key.public_key())
                .serial_number(x509.random_serial_number())
                .not_valid_before(now - datetime.timedelta(days=1))
                .not_valid_after(now + datetime.timedelta(days=30))
                .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH]), critical=False)
                .sign(self._ca_key, hashes.SHA256()))

    def client_files(self):
        """A client certificate signed by the test authority, made on first
        use: a namespace of the files cert (the certificate), key (its key),
        both (the certificate and its key in one file), locked (the key
        encrypted with the passphrase `passphrase`, made afresh) and
        other_key (a key of another certificate)."""
        if getattr(self, "_client", None) is None:
            import types
            key, other_key = _key(), _key()
            certificate = self._client_certificate(key)
            passphrase = secrets.token_urlsafe(12)

            def key_pem(k, encryption=serialization.NoEncryption()):
                return k.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, encryption)

            files = types.SimpleNamespace(passphrase=passphrase)
            for name, data in {
                "cert": _pem(certificate),
                "key": key_pem(key),
                "both": _pem(certificate) + key_pem(key),
                "locked": key_pem(key, serialization.BestAvailableEncryption(passphrase.encode())),
                "other_key": key_pem(other_key),
            }.items():
                path = os.path.join(self.directory, f"client-{name}.pem")
                self._write(path, data, private=name != "cert")
                setattr(files, name, path)
            self._client = files
        return self._client

    def client_rsa_files(self):
        """A client certificate with an RSA key (what Wine's SChannel sends),
        signed by the test authority, made on first use: a namespace of the
        files pfx (PKCS#12, encrypted with the passphrase `passphrase`, made
        afresh), open_pfx (PKCS#12 without a passphrase), both (the
        certificate and its key as PEM), cert, key, locked (the key encrypted
        with `passphrase`) and other_key (an RSA key of another certificate),
        and thumbprint (the certificate's SHA-1, 40 hex digits)."""
        if getattr(self, "_client_rsa", None) is None:
            import types
            from cryptography.hazmat.primitives.serialization import pkcs12
            key, other_key = _full_length_rsa_key(), _full_length_rsa_key()
            certificate = self._client_certificate(key)
            passphrase = secrets.token_urlsafe(12)
            # The algorithms every PKCS#12 reader knows (3DES, SHA-1 MAC).
            locked = (serialization.PrivateFormat.PKCS12.encryption_builder()
                      .kdf_rounds(2048)
                      .key_cert_algorithm(pkcs12.PBES.PBESv1SHA1And3KeyTripleDESCBC)
                      .hmac_hash(hashes.SHA1())
                      .build(passphrase.encode()))

            def key_pem(k, encryption=serialization.NoEncryption()):
                return k.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, encryption)

            files = types.SimpleNamespace(passphrase=passphrase,
                                          thumbprint=certificate.fingerprint(hashes.SHA1()).hex().upper())
            for name, data in {
                "pfx.pfx": pkcs12.serialize_key_and_certificates(b"client", key, certificate, None, locked),
                "open_pfx.pfx": pkcs12.serialize_key_and_certificates(b"client", key, certificate, None,
                                                                      serialization.NoEncryption()),
                "both.pem": _pem(certificate) + key_pem(key),
                "cert.pem": _pem(certificate),
                "key.pem": key_pem(key),
                "locked.pem": key_pem(key, serialization.BestAvailableEncryption(passphrase.encode())),
                "other_key.pem": key_pem(other_key),
            }.items():
                path = os.path.join(self.directory, f"client-rsa-{name}")
                self._write(path, data, private=name != "cert.pem")
                setattr(files, name.split(".")[0], path)
            self._client_rsa = files
        return self._client_rsa

    @staticmethod
    def _write(path, data, private=False):
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600 if private else 0o644)
        with os.fdopen(fd, "wb") as stream:
            stream.write(data)

    def server_context(self, certificate="good", versions=None):
        """A fresh server context that serves `certificate` (a name of
        SERVER_CERTIFICATES).  `versions` = (lowest, highest) ssl.TLSVersion
        makes a server of old protocols only (ciphers at security level 0)."""
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        if versions is not None:
            _old_protocols(context, versions)
        context.load_cert_chain(self.chain_files[certificate], self.key_file)
        return context

    def server_context_asking_for_a_client(self):
        """A server context for the good certificate that requires a client
        certificate of the test authority."""
        context = self.server_context()
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(cafile=self.ca_file)
        return context

    def client_context(self, versions=None):
        """A client context that trusts the test authority, as a well-behaved
        client would use it (to check the servers themselves)."""
        context = ssl.create_default_context(cafile=self.ca_file)
        if versions is not None:
            _old_protocols(context, versions)
        return context

    @property
    def trusted(self):
        """A command prefix: the program trusts the test authority only
        (SSL_CERT_FILE)."""
        return trust_prefix(cert_file=self.ca_file)

    def hashed_ca_dir(self):
        """A directory of trusted roots as SSL_CERT_DIR wants it: the test
        authority under its subject hash (named by openssl)."""
        directory = os.path.join(self.directory, "certs")
        if not os.path.isdir(directory):
            name_hash = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", self.ca_file],
                                       capture_output=True, check=True, timeout=10).stdout.strip().decode()
            os.mkdir(directory)
            shutil.copyfile(self.ca_file, os.path.join(directory, f"{name_hash}.0"))
        return directory

    def old_protocol_refusal(self, version):
        """None when a server of `version` only (TLS 1.0 or 1.1) can be made
        here and a client of that version completes a handshake with it;
        otherwise why not."""
        try:
            server = self.server_context(versions=(version, version))
            client = self.client_context(versions=(version, version))
        except (ssl.SSLError, ValueError) as error:
            return f"this OpenSSL cannot make a {version.name} context: {error}"
        error = handshake_in_memory(server, client, "localhost")
        if error is not None:
            return f"this OpenSSL will not complete a {version.name} handshake: {error}"
        return None


def key_pin(pem_file, at=0):
    """The pin of the key of the certificate at `at` in a PEM file (0: the
    first, a server's own), as curl writes it: sha256// and the base64 of
    the SHA-256 of its DER SubjectPublicKeyInfo."""
    with open(pem_file, "rb") as f:
        end = b"-----END CERTIFICATE-----"
        block = f.read().split(end)[at] + end
    key = x509.load_pem_x509_certificate(block).public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    return "sha256//" + base64.b64encode(hashlib.sha256(key).digest()).decode()


def trust_prefix(cert_file=None, cert_dir=None):
    """A command prefix that runs the program with SSL_CERT_FILE and
    SSL_CERT_DIR as given (unset where None)."""
    prefix = ["env", "-u", "SSL_CERT_FILE", "-u", "SSL_CERT_DIR"]
    if cert_file is not None:
        prefix.append(f"SSL_CERT_FILE={cert_file}")
    if cert_dir is not None:
        prefix.append(f"SSL_CERT_DIR={cert_dir}")
    return prefix


def handshake_in_memory(server_context, client_context, server_hostname):
    """Runs a handshake between two contexts over memory buffers; None when
    it completes, else the error of either side."""
    to_server, to_client = ssl.MemoryBIO(), ssl.MemoryBIO()
    server = server_context.wrap_bio(to_server, to_client, server_side=True)
    client = client_context.wrap_bio(to_client, to_server, server_side=False, server_hostname=server_hostname)
    done = {server: False, client: False}
    for _ in range(20):
        for side in (client, server):
            if done[side]:
                continue
            try:
                side.do_handshake()
                done[side] = True
            except ssl.SSLWantReadError:
                pass
            except ssl.SSLError as error:
                return f"{'server' if side is server else 'client'}: {error.reason or error}"
        if all(done.values()):
            return None
    return "the handshake did not finish"
