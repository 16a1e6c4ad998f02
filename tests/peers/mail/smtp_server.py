#!/usr/bin/python3
"""Test SMTP server: aiosmtpd on 127.0.0.1 at a free port, delivering into a maildir.

Prints "READY <port>" once it listens. Each accepted message also adds one JSON line to the
transaction log: envelope sender, recipients, whether the session ran over TLS and who logged in.
Options: --tls-cert/--tls-key offer STARTTLS; --auth USER:PASSWORD makes the server ask for
authentication (offered only after STARTTLS, as real submission servers do); --user NAME runs
the server as that user after binding (for a root test run, so the POP3 server can read the mail).
"""
import argparse
import asyncio
import json
import os
import pwd
import ssl
import sys

from aiosmtpd.handlers import Mailbox
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class LoggingMailbox(Mailbox):
    def __init__(self, mail_dir, log_file):
        super().__init__(mail_dir)
        self.log_file = log_file

    async def handle_DATA(self, server, session, envelope):
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": session.ssl is not None,
            "auth": session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else None,
        }
        result = await super().handle_DATA(server, session, envelope)
        with open(self.log_file, "a") as log:
            log.write(json.dumps(record) + "\n")
        return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--maildir", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--auth")
    parser.add_argument("--user")
    args = parser.parse_args()

    tls_context = None
    if args.tls_cert:
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(args.tls_cert, args.tls_key)

    authenticator = None
    if args.auth:
        user, password = args.auth.split(":", 1)

        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
                  and auth_data.password.decode() == password)
            return AuthResult(success=ok, handled=False, auth_data=auth_data)

    handler = LoggingMailbox(args.maildir, args.log)

    def factory():
        return SMTP(handler, hostname="ovtest.localhost", tls_context=tls_context,
                    require_starttls=False, auth_required=bool(args.auth),
                    auth_require_tls=tls_context is not None, authenticator=authenticator)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0))
    port = server.sockets[0].getsockname()[1]
    if args.user:
        entry = pwd.getpwnam(args.user)
        os.setgroups([])
        os.setgid(entry.pw_gid)
        os.setuid(entry.pw_uid)
    print("READY %d" % port, flush=True)
    try:
        loop.run_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
