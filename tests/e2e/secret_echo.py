"""A server that echoes the login's secret back, as the Linux and the
Windows tests script it for the scripted TLS peer (tls_peer.py), and the
forms of a secret that no output of the program may hold.

The echoes are what a server's own messages could quote of a login: the
response's base64 as it came, a piece of it, the same cut short, the
response decoded, the secret alone, and the secret encoded alone (at each of
the three places base64 can put it).
"""

import base64

GO_ON = b"334 \r\n"


def b64(data):
    return base64.b64encode(data)


def secret_forms(secret, sent_lines):
    """The secret as it stands, its base64 at each of the three places it
    can stand in a base64 text (the edges, which share bits with what is
    around it, cut off), and the base64 word of each line sent that holds
    it (the PLAIN, XOAUTH2 and OAUTHBEARER strings, the password of LOGIN)."""
    forms = [secret] + [b64(b"\0" * shift + secret)[4:-4] for shift in range(3)]
    forms += [word for word in map(response_word, sent_lines) if word and secret in base64.b64decode(word)]
    return forms


def response_word(line):
    """The base64 word of a login line (None for "AUTH MECHANISM" alone)."""
    words = line.rstrip(b"\r\n").split(b" ")
    return None if len(words) == 2 and words[0] == b"AUTH" else words[-1]


# name: what the server quotes, from the base64 word sent and the secret
ECHOES = {
    "as-sent": lambda word, secret: word,
    "piece": lambda word, secret: word[-28:-12],
    "cut-short": lambda word, secret: word[:-9],
    "decoded": lambda word, secret: base64.b64decode(word),
    "secret": lambda word, secret: secret,
    "secret-encoded": lambda word, secret: b" ".join(b64(pad + secret) for pad in (b"", b"x", b"xy")),
}


def echoing_login(secret, answer):
    """An "AUTH" script that takes the client through any mechanism (a 334
    to each line without the secret) and answers the line that holds it
    with answer(word): the reply, which may quote the word.  Where that
    answer is a 334, the line after it gets the same answer again, and a
    "*" a 501."""
    answered = []

    def script(lines):
        if lines[-1] == b"*\r\n":
            return b"501 5.7.0 Authentication cancelled\r\n"
        word = response_word(lines[-1])
        if not answered and (word is None or secret not in base64.b64decode(word)):
            return GO_ON
        answered[:] = answered or [word]
        return answer(answered[0])

    return script
