#!/usr/bin/env python3
"""Independent model of the desktop link's key exchange, written against the protocol's
description with the host's own crypto library. It prints the golden vectors the suite
compares the C++ channel and messages with (tests/desktoplink/channel_golden.h); the suite
never runs it. Usage: python3 channel_model.py > ../channel_golden.h"""
import base64
import hashlib
import hmac
import struct

from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

P = 2**256 - 2**224 + 2**192 + 2**96 - 1
B = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B
CURVE = ec.SECP256R1()

SECRET = bytes(range(32))
INITIATOR_RANDOM = bytes(range(0x40, 0x60))
RESPONDER_RANDOM = bytes(range(0x80, 0xA0))
IV = bytes(range(0xC0, 0xD0))
PAYLOAD = "s3cret-Pass"


def on_curve(x):
    rhs = (x * x * x - 3 * x + B) % P
    y = pow(rhs, (P + 1) // 4, P)
    return y * y % P == rhs


def generator(secret):
    digest = hashlib.sha512(secret).digest()
    candidate = bytearray(b"\x02" + digest[:32])
    candidate[1] = 0
    increments = 0
    while not on_curve(int.from_bytes(candidate[1:], "big")):
        value = (int.from_bytes(candidate[1:], "big") + 1) % 2**256
        candidate[1:] = value.to_bytes(32, "big")
        candidate[1] = 0
        increments += 1
    return bytes(candidate), increments


def x_of(scalar_bytes, point_compressed):
    private = ec.derive_private_key(int.from_bytes(scalar_bytes, "big"), CURVE)
    peer = ec.EllipticCurvePublicKey.from_encoded_point(CURVE, point_compressed)
    return private.exchange(ec.ECDH(), peer)


def private_key(random_bytes):
    key = bytearray(random_bytes)
    key[0] = 0
    key[-1] |= 0x02
    return bytes(key)


def session_key(z, role, label):
    return hashlib.sha256(z + role.encode() + label.encode() + z).digest()


def keys(z, own, peer):
    return (session_key(z, own, " Encryption Key"), session_key(z, peer, " Encryption Key"),
            session_key(z, own, " Authentication Key"), session_key(z, peer, " Authentication Key"))


def protect(enc, auth, sequence, data, iv):
    message = struct.pack(">Q", sequence) + data
    tag = hmac.new(auth, message, hashlib.sha512).digest()
    plain = message + tag
    pad = 16 - len(plain) % 16
    plain += bytes([pad]) * pad
    encryptor = Cipher(algorithms.AES(enc), modes.CBC(iv)).encryptor()
    return iv + encryptor.update(plain) + encryptor.finalize()


def base64_lines(data):
    text = base64.b64encode(data).decode()
    return "".join(text[i:i + 60] + "\r\n" for i in range(0, len(text), 60))


def packet(texts, ints):
    body = b""
    for key in sorted(texts, key=lambda k: k.encode()):
        value = texts[key].encode("utf-16-le") + b"\x00\x00"
        k = key.encode() + b"\x00"
        body += b"\x01" + struct.pack("<i", len(k)) + k + struct.pack("<i", len(value)) + value
    for key in sorted(ints, key=lambda k: k.encode()):
        k = key.encode() + b"\x00"
        body += b"\x02" + struct.pack("<i", len(k)) + k + struct.pack("<i", ints[key])
    body = struct.pack("<i", len(texts) + len(ints)) + body
    return b"\x01" + struct.pack("<i", len(body)) + body


def hexs(data):
    return data.hex()


def main():
    g, increments = generator(SECRET)
    initiator_private = private_key(INITIATOR_RANDOM)
    responder_private = private_key(RESPONDER_RANDOM)
    initiator_public = b"\x02" + x_of(initiator_private, g)
    responder_public = b"\x02" + x_of(responder_private, g)
    z = x_of(initiator_private, responder_public)
    assert z == x_of(responder_private, initiator_public)
    ik = keys(z, "Initiator", "Responder")
    rk = keys(z, "Responder", "Initiator")
    assert ik[0] == rk[1] and ik[2] == rk[3]
    protected = protect(rk[0], rk[2], 1, PAYLOAD.encode(), IV)
    request_key = base64_lines(initiator_public)
    request = packet({"type": "sc_request_1", "parameter1": request_key}, {"parameter2": len(request_key)})
    response_key = base64_lines(responder_public)
    response_payload = base64_lines(protected)
    response = packet({"type": "sc_resp_1", "parm1": response_key, "parm3": response_payload},
                      {"parm2": len(response_key), "parm4": len(response_payload)})

    # How far the generator search goes for random secrets (reported, not compared).
    searched = [generator(hashlib.sha256(i.to_bytes(4, "big")).digest()) for i in range(2000)]
    worst = max(found[1] for found in searched)
    # Secrets whose search needs increments, to check the carry and the reset of byte 1.
    stepped = [(hashlib.sha256(i.to_bytes(4, "big")).digest(), found) for i, found in enumerate(searched)
               if found[1] >= 3][:4]

    values = [
        ("kGoldenSecret", SECRET), ("kGoldenInitiatorRandom", INITIATOR_RANDOM),
        ("kGoldenResponderRandom", RESPONDER_RANDOM), ("kGoldenIv", IV), ("kGoldenGenerator", g),
        ("kGoldenInitiatorPublic", initiator_public), ("kGoldenResponderPublic", responder_public),
        ("kGoldenInitiatorOwnEncryption", ik[0]), ("kGoldenInitiatorPeerEncryption", ik[1]),
        ("kGoldenInitiatorOwnAuthentication", ik[2]), ("kGoldenInitiatorPeerAuthentication", ik[3]),
        ("kGoldenProtected", protected), ("kGoldenRequestPacket", request), ("kGoldenResponsePacket", response),
    ]
    print("// Golden vectors of the desktop link's key exchange, made by tests/desktoplink/model/")
    print("// channel_model.py (an independent model over the host's crypto library). Data, not code:")
    print("// regenerate with the model, never edit by hand. Hex text.")
    print("#pragma once")
    print()
    print('static const char kGoldenPayload[] = "%s";' % PAYLOAD)
    print("static const unsigned kGoldenGeneratorIncrements = %d;" % increments)
    print("// The model's worst generator search over 2000 hashed secrets: %d increments." % worst)
    print("struct GoldenGenerator { const char* secretHex; const char* generatorHex; unsigned increments; };")
    print("static const GoldenGenerator kGoldenGenerators[] = {")
    for secret, (point, steps) in stepped:
        print('    {"%s",\n     "%s", %d},' % (secret.hex(), point.hex(), steps))
    print("};")
    for name, data in values:
        text = hexs(data)
        parts = [text[i:i + 96] for i in range(0, len(text), 96)]
        print("static const char %sHex[] =" % name)
        for i, part in enumerate(parts):
            print('    "%s"%s' % (part, ";" if i == len(parts) - 1 else ""))


if __name__ == "__main__":
    main()
