#!/usr/bin/python3
"""Makes the certificate tests' fixtures with openssl: certificates, keys and PKCS#12 files, and
what openssl prints for every certificate of the system bundle (bundle.json).

Usage: make-fixtures.py <output folder> <system bundle>
"""
import base64
import datetime
import hashlib
import hmac
import json
import os
import re
import subprocess
import struct
import sys
import zipfile
import zlib

out = sys.argv[1]
bundle = sys.argv[2]
os.makedirs(out, exist_ok=True)


def openssl(*args, stdin=None):
    return subprocess.run(['openssl', *args], input=stdin, check=True, capture_output=True,
                          text=stdin is None or isinstance(stdin, str)).stdout


def path(name):
    return os.path.join(out, name)


def ec_key(name):
    openssl('genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', path(name))


# Names for the two identifier OIDs that openssl does not know.
with open(path('req.cnf'), 'w') as f:
    f.write('oid_section = oids\n[oids]\ntalvorInnle = 1.2.643.100.4\ntalvorIdKind = 1.2.643.100.114\n'
            '[req]\ndistinguished_name = dn\n[dn]\n')


def self_signed(name, key, subject, serial, extra=()):
    openssl('req', '-config', path('req.cnf'), '-x509', '-new', '-key', path(key), '-subj', subject,
            '-set_serial', serial, '-days', '3650', '-sha256', '-utf8', '-out', path(name), *extra)


# An EC P-256 certificate with every subject field the plug-in shows, the Russian identifiers among
# them (INN, OGRN, SNILS, INNLE, OGRNIP, IdentificationKind by OID) and a street address.
ec_key('ec.key')
self_signed('ec.pem', 'ec.key',
            '/CN=Ivan Petrov/O=Roga i Kopyta/OU=Accounts/L=Moscow/street=Tverskaya 1/ST=Moskva/C=RU'
            '/emailAddress=ivan@example.org/1.2.643.3.131.1.1=771234567890/1.2.643.100.1=1027700132195'
            '/1.2.643.100.3=12345678901/talvorInnle=7707083893/1.2.643.100.5=304500116000157'
            '/talvorIdKind=1',
            '0x0A1BFF')

# An RSA root whose issuer is itself, with a one-byte serial and a locality but no street address.
openssl('genpkey', '-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:2048', '-out', path('root.key'))
self_signed('root.pem', 'root.key', '/CN=Talvor Test Root/O=Talvor/L=Kazan', '10')
# A self-signed certificate without a common name.
self_signed('nocn.pem', 'ec.key', '/O=Nameless Org/OU=Unit', '0x1F')
# A certificate issued by the root to a subject of the same common name: not self-signed. Its key is
# RSA, since QCA's OpenSSL plug-in reads no elliptic-curve key from a PKCS#12 file.
openssl('genpkey', '-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:2048', '-out', path('leaf.key'))
openssl('req', '-config', path('req.cnf'), '-new', '-key', path('leaf.key'), '-subj', '/CN=Talvor Test Root/O=Leaf Org', '-out', path('leaf.csr'))
openssl('x509', '-req', '-in', path('leaf.csr'), '-CA', path('root.pem'), '-CAkey', path('root.key'),
        '-set_serial', '0x80FF', '-days', '3650', '-sha256', '-out', path('leaf.pem'))
# A common name that would leave the export folder.
self_signed('dotdot.pem', 'ec.key', '/CN=..\\/x', '7')
# Key bundles of the leaf: chain with the root, password "secret".
openssl('pkcs12', '-export', '-inkey', path('leaf.key'), '-in', path('leaf.pem'), '-certfile', path('root.pem'),
        '-name', 'leaf', '-passout', 'pass:secret', '-out', path('leaf.p12'))
# A key bundle without any certificate.
openssl('pkcs12', '-export', '-nocerts', '-inkey', path('leaf.key'), '-passout', 'pass:secret', '-out', path('keyonly.p12'))
# A second user certificate for imports.
ec_key('user.key')
self_signed('user.pem', 'user.key', '/CN=Imported User/O=Users', '0x42')

# Damaged files, each made from a sound one by changing one byte. QCA's OpenSSL plug-in crashes on
# every one of them; the loaders must refuse them.
def der_of(name, kind):
    return subprocess.run(['openssl', kind, '-in', path(name), '-outform', 'DER'], check=True,
                          capture_output=True).stdout


def write_pem(name, der, label):
    body = base64.encodebytes(der).decode('ascii').replace('\n', '')
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    with open(path(name), 'w') as f:
        f.write('-----BEGIN %s-----\n%s\n-----END %s-----\n' % (label, '\n'.join(lines), label))


def damage_extension(der, oid, zero=False):
    """Changes the first byte inside the value of the extension with that OID (given as DER bytes),
    or sets it to zero."""
    at = der.index(b'\x06' + bytes([len(oid)]) + oid) + 2 + len(oid)
    if der[at] == 0x01:  # the critical flag
        at += 3
    damaged = bytearray(der)
    damaged[at + 2] = 0 if zero else damaged[at + 2] ^ 0x01  # past the OCTET STRING's tag and length
    return bytes(damaged)


SUBJECT_KEY_ID = bytes.fromhex('551d0e')
AUTHORITY_KEY_ID = bytes.fromhex('551d23')
BASIC_CONSTRAINTS = bytes.fromhex('551d13')
RSA_ENCRYPTION = bytes.fromhex('06092a864886f70d010101')

CA_EXTENSIONS = ('-addext', 'subjectKeyIdentifier=hash', '-addext', 'authorityKeyIdentifier=keyid:always',
                 '-addext', 'basicConstraints=critical,CA:TRUE')
# A small elliptic-curve certificate with the usual extension block, sound and damaged in each
# extension.
self_signed('small-ec.pem', 'ec.key', '/CN=Damaged Extension/O=Talvor', '0x0B', CA_EXTENSIONS)
small = der_of('small-ec.pem', 'x509')
for label, oid in (('ski', SUBJECT_KEY_ID), ('aki', AUTHORITY_KEY_ID), ('bc', BASIC_CONSTRAINTS)):
    write_pem('damaged-%s.pem' % label, damage_extension(small, oid), 'CERTIFICATE')
# A key bundle of the leaf's key around a certificate whose key identifier is damaged.
self_signed('extended-leaf.pem', 'leaf.key', '/CN=Extended Leaf', '0x0C', CA_EXTENSIONS)
write_pem('damaged-leaf.pem', damage_extension(der_of('extended-leaf.pem', 'x509'), SUBJECT_KEY_ID),
          'CERTIFICATE')
openssl('pkcs12', '-export', '-inkey', path('leaf.key'), '-in', path('damaged-leaf.pem'), '-name', 'leaf',
        '-passout', 'pass:secret', '-out', path('damaged.p12'))
# Key bundles damaged one field at a time, password "secret": the first byte of the key identifier's
# value zeroed, in the current and in the legacy encryption (RC2, which OpenSSL decrypts only with its
# legacy provider); a damaged certificate of the chain; the integrity check's digest changed; the
# file cut in half. Beside them a sound bundle in the legacy encryption, one whose iteration count
# makes every decryption take long, and one of an elliptic-curve key, which QCA's OpenSSL plug-in
# cannot hold.
write_pem('zeroed-leaf.pem', damage_extension(der_of('extended-leaf.pem', 'x509'), SUBJECT_KEY_ID, zero=True),
          'CERTIFICATE')


def key_bundle(name, certificate, *extra, key='leaf.key'):
    openssl('pkcs12', '-export', '-inkey', path(key), '-in', path(certificate), '-name', 'leaf',
            '-passout', 'pass:secret', '-out', path(name), *extra)


key_bundle('zeroed.p12', 'zeroed-leaf.pem')
key_bundle('zeroed-legacy.p12', 'zeroed-leaf.pem', '-legacy')
key_bundle('damaged-chain.p12', 'leaf.pem', '-certfile', path('damaged-aki.pem'))
key_bundle('legacy.p12', 'leaf.pem', '-certfile', path('root.pem'), '-legacy')
key_bundle('slow.p12', 'leaf.pem', '-iter', '200000')
key_bundle('elliptic.p12', 'user.pem', key='user.key')
with open(path('leaf.p12'), 'rb') as f:
    sound_bundle = f.read()
# The bundle ends in the integrity check's SHA-256 digest, its 8-byte salt and its iteration count.
digest_at = len(sound_bundle) - len(b'\x04\x08') - 8 - len(b'\x02\x02\x08\x00') - 32
if sound_bundle[digest_at - 2:digest_at] != b'\x04\x20':
    sys.exit('leaf.p12 does not end in a SHA-256 integrity check with 2048 iterations')
with open(path('damaged-mac.p12'), 'wb') as f:
    f.write(sound_bundle[:digest_at] + bytes([sound_bundle[digest_at] ^ 0x01]) + sound_bundle[digest_at + 1:])
with open(path('cut.p12'), 'wb') as f:
    f.write(sound_bundle[:len(sound_bundle) // 2])
# Requests: the key algorithm's OID damaged, a damaged requested extension, and a sound request for
# an elliptic-curve key, which QCA cannot hold.
leaf_request = der_of('leaf.csr', 'req')
oid_at = leaf_request.index(RSA_ENCRYPTION) + len(RSA_ENCRYPTION) - 1
write_pem('damaged-oid.csr', leaf_request[:oid_at] + b'\x02' + leaf_request[oid_at + 1:], 'CERTIFICATE REQUEST')
openssl('req', '-config', path('req.cnf'), '-new', '-key', path('root.key'), '-subj', '/CN=Extended',
        '-addext', 'basicConstraints=critical,CA:TRUE', '-out', path('extended.csr'))
write_pem('damaged-extension.csr', damage_extension(der_of('extended.csr', 'req'), BASIC_CONSTRAINTS),
          'CERTIFICATE REQUEST')
openssl('req', '-config', path('req.cnf'), '-new', '-key', path('ec.key'), '-subj', '/CN=Elliptic', '-out',
        path('ec.csr'))


# A small DER reader and writer for the edits below that change a value's length: a node is
# [tag, bytes] for a primitive value and [tag, [nodes]] for a constructed one.
def der_nodes(data):
    nodes, at = [], 0
    while at < len(data):
        tag, length = data[at], data[at + 1]
        at += 2
        if length & 0x80:
            size = length & 0x7f
            length = int.from_bytes(data[at:at + size], 'big')
            at += size
        body = data[at:at + length]
        at += length
        nodes.append([tag, der_nodes(body) if tag & 0x20 else body])
    return nodes


def der_bytes(nodes):
    out = b''
    for tag, value in nodes:
        body = der_bytes(value) if isinstance(value, list) else value
        size = (len(body).bit_length() + 7) // 8
        out += bytes([tag]) + (bytes([len(body)]) if len(body) < 0x80 else
                               bytes([0x80 | size]) + len(body).to_bytes(size, 'big')) + body
    return out


def der_root(data):
    return der_nodes(data)[0]


def child(node, *indices):
    for index in indices:
        node = node[1][index]
    return node


def der_integer(value):
    size = (value if value >= 0 else -value - 1).bit_length() // 8 + 1
    return value.to_bytes(size, 'big', signed=True)


def integer_of(node):
    return int.from_bytes(node[1], 'big', signed=True)


# A DSA key with its certificate, key bundle and request, and requests of that key whose public
# value y is no key at all: negative (QCA's OpenSSL plug-in dereferences a null key on it), 1 and p.
# Each keeps the signature of the sound request, which the loaders do not check.
openssl('genpkey', '-genparam', '-algorithm', 'DSA', '-pkeyopt', 'dsa_paramgen_bits:1024', '-out', path('dsa.param'))
openssl('genpkey', '-paramfile', path('dsa.param'), '-out', path('dsa.key'))
self_signed('dsa.pem', 'dsa.key', '/CN=Dsa Holder/O=Talvor', '0x0D')
key_bundle('dsa.p12', 'dsa.pem', key='dsa.key')
openssl('req', '-config', path('req.cnf'), '-new', '-key', path('dsa.key'), '-subj', '/CN=Dsa Holder', '-out',
        path('dsa.csr'))
dsa_request = der_root(der_of('dsa.csr', 'req'))
dsa_key_info = child(dsa_request, 0, 2)  # algorithm (with p, q, g), then the BIT STRING of y
dsa_p = integer_of(child(dsa_key_info, 0, 1, 0))
dsa_y = integer_of(der_root(child(dsa_key_info, 1)[1][1:]))
for label, y in (('negative', -dsa_y), ('one', 1), ('p', dsa_p)):
    child(dsa_key_info, 1)[1] = b'\x00' + der_bytes([[0x02, der_integer(y)]])
    write_pem('dsa-%s.csr' % label, der_bytes([dsa_request]), 'CERTIFICATE REQUEST')

# Bundles of the leaf whose iteration counts would hold an import for minutes: the integrity check's
# (2^31-1, as `openssl pkcs12 -export -iter 2147483647` makes it, which takes as long to make),
# the encrypted certificates' and the key's. Each is leaf.p12 with one count edited; where the edit
# lies inside what the integrity check covers, the check is computed again (RFC 7292, appendix B,
# with SHA-256), so that nothing but the count stops a reader.
ENDLESS = 2 ** 31 - 1


def pkcs12_mac_key(password, salt, iterations):
    block = 64
    password = (password + '\0').encode('utf-16-be')

    def filled(data):
        size = block * -(-len(data) // block)
        return (data * (size // len(data) + 1))[:size]

    digest = hashlib.sha256(bytes([3]) * block + filled(salt) + filled(password)).digest()
    for _ in range(iterations - 1):
        digest = hashlib.sha256(digest).digest()
    return digest


def with_mac(bundle):
    """The bundle's DER with its integrity check computed again over its content, with its own salt
    and count."""
    mac_data = child(bundle, 2)
    key = pkcs12_mac_key('secret', child(mac_data, 1)[1], integer_of(child(mac_data, 2)))
    child(mac_data, 0, 1)[1] = hmac.new(key, child(bundle, 1, 1, 0)[1], hashlib.sha256).digest()
    return der_bytes([bundle])


def edited_safes(bundle, edit):
    """The bundle's DER with its authenticated safe (the encrypted certificates, then the plain safe
    of the key) changed by `edit` and the integrity check made to match."""
    content = child(bundle, 1, 1, 0)
    safes = der_root(content[1])
    edit(safes)
    content[1] = der_bytes([safes])
    return with_mac(bundle)


def pbkdf2_count(algorithm):
    return child(algorithm, 1, 0, 1, 1)


def endless_key(safes):
    key_safe = child(safes, 1, 1, 0)
    bags = der_root(key_safe[1])
    pbkdf2_count(child(bags, 0, 1, 0, 0))[1] = der_integer(ENDLESS)
    key_safe[1] = der_bytes([bags])


if with_mac(der_root(sound_bundle)) != sound_bundle:
    sys.exit('the integrity check of leaf.p12 does not compute as RFC 7292 says')
endless = der_root(sound_bundle)
child(endless, 2, 2)[1] = der_integer(ENDLESS)
with open(path('endless-mac.p12'), 'wb') as f:
    f.write(der_bytes([endless]))
with open(path('endless-certificates.p12'), 'wb') as f:
    f.write(edited_safes(der_root(sound_bundle),
                         lambda safes: pbkdf2_count(child(safes, 0, 1, 0, 1, 1)).__setitem__(1, der_integer(ENDLESS))))
with open(path('endless-key.p12'), 'wb') as f:
    f.write(edited_safes(der_root(sound_bundle), endless_key))

# Bundles of the leaf whose RSA key has one byte changed, in p or in d, made by openssl, so that
# their integrity check holds: `openssl pkey -check` refuses each key ("p not prime" and the like).
leaf_key = der_root(subprocess.run(['openssl', 'pkcs8', '-topk8', '-nocrypt', '-in', path('leaf.key'), '-outform',
                                    'DER'], check=True, capture_output=True).stdout)
for label, field in (('p', 4), ('d', 3)):
    damaged = der_root(der_bytes([leaf_key]))
    rsa = der_root(child(damaged, 2)[1])
    number = bytearray(child(rsa, field)[1])
    number[len(number) // 2] ^= 0x10
    child(rsa, field)[1] = bytes(number)
    child(damaged, 2)[1] = der_bytes([rsa])
    write_pem('damaged-%s.key' % label, der_bytes([damaged]), 'PRIVATE KEY')
    key_bundle('damaged-%s.p12' % label, 'leaf.pem', '-certfile', path('root.pem'), key='damaged-%s.key' % label)

# Documents of the accepted types and one of another type.
with open(path('notes.txt'), 'w') as f:
    f.write('Contract no. 7\nSigned in Moscow.\n')
open(path('empty.txt'), 'w').close()
with zipfile.ZipFile(path('archive.zip'), 'w') as archive:
    archive.writestr('inside.txt', 'zipped')


def png_chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


with open(path('image.png'), 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', struct.pack('>IIBBBBB', 1, 1, 8, 0, 0, 0, 0))
            + png_chunk(b'IDAT', zlib.compress(b'\x00\x00')) + png_chunk(b'IEND', b''))
with open(path('doc.pdf'), 'wb') as f:
    f.write(b'%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n')

# What openssl prints for every certificate of the system bundle, keyed by the SHA-256 of its DER
# form: one run of storeutl's text form, whose names are read back from their escaped one-line form.
PEM = re.compile(r'-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----', re.S)
NAME_PART = re.compile(r'(?:^|, |/)([A-Za-z0-9.]+)=(.*?)(?=(?:, |/)[A-Za-z0-9.]+=|$)')


def unescape(text):
    raw = re.sub(rb'\\x([0-9A-Fa-f]{2})', lambda m: bytes([int(m.group(1), 16)]), text.encode('utf-8'))
    return re.sub(rb'\\(.)', rb'\1', raw).decode('utf-8')


def common_name(line):
    names = [unescape(value) for key, value in NAME_PART.findall(line) if key == 'CN']
    return names[-1] if names else ''


def date(text):
    return datetime.datetime.strptime(' '.join(text.split()), '%b %d %H:%M:%S %Y GMT').strftime('%Y-%m-%dT%H:%M:%SZ')


with open(bundle, encoding='utf-8') as f:
    ders = [base64.b64decode(''.join(block.split())) for block in PEM.findall(f.read())]
text = openssl('storeutl', '-noout', '-text', '-certs', bundle)
blocks = re.split(r'^\d+: Certificate$', text, flags=re.M)[1:]
if len(blocks) != len(ders):
    sys.exit('storeutl listed %d certificates of %d' % (len(blocks), len(ders)))
expected = {}
for der, block in zip(ders, blocks):
    lines = block.splitlines()
    record = {'keyId': ''}
    for i, line in enumerate(lines):
        line = line.strip()
        if line.startswith('Serial Number:'):
            value = line[len('Serial Number:'):].strip()
            digits = re.search(r'\(0x([0-9a-f]+)\)', value).group(1) if value else lines[i + 1].strip().replace(':', '')
            record['serial'] = (('0' if len(digits) % 2 else '') + digits).upper()
        elif line.startswith('Not Before:') and 'notBefore' not in record:
            record['notBefore'] = date(line[len('Not Before:'):])
        elif line.startswith('Not After :') and 'notAfter' not in record:
            record['notAfter'] = date(line[len('Not After :'):])
        elif line.startswith('X509v3 Subject Key Identifier'):
            record['keyId'] = lines[i + 1].strip()
        elif line.startswith('Subject:') and 'subjectCN' not in record:
            record['subjectCN'] = common_name(line[len('Subject:'):].strip())
            record['selfIssued'] = line[len('Subject:'):] == record.get('issuerLine')
        elif line.startswith('Issuer:') and 'issuerLine' not in record:
            record['issuerLine'] = line[len('Issuer:'):]
            record['issuerCN'] = common_name(line[len('Issuer:'):].strip())
    del record['issuerLine']
    if 'notAfter' not in record or 'subjectCN' not in record:
        sys.exit('could not read a certificate of the bundle')
    expected[hashlib.sha256(der).hexdigest()] = record
with open(path('bundle.json'), 'w', encoding='utf-8') as f:
    json.dump(expected, f, ensure_ascii=False)
