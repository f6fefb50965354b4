#!/usr/bin/env python3
"""A small NTRIP caster for tests, for what a real one rarely does on cue: a
mount point that streams only after it has the rover's position (VRS), NTRIP
2.0's chunked transfer, and the wrong answers (401, 404, a web page, garbage).

    ntrip_caster.py PORT STREAM_FILE [--user U --password P] [--gga-log FILE]

Mount points: /VRS (2.0 chunked, data only after a GGA, which is logged),
/V1 (NTRIP 1.0, ICY 200), /HTML (a web page), /JUNK (garbage); others 404;
the root gives the source table. Credentials, when set, apply to all.
"""
import argparse
import base64
import socket
import threading
import time

TABLE = (b"STR;VRS;Test VRS;RTCM 3.3;1005(10),1077(1);2;GPS+GLO+GAL+BDS;TEST;ITA;45.07;7.66;1;1;test;none;B;N;9600;\r\n"
         b"STR;V1;Test base;RTCM 3.2;1005(10);2;GPS;TEST;ITA;45.07;7.66;0;0;test;none;B;N;4800;\r\n"
         b"ENDSOURCETABLE\r\n")


def serve_client(conn, args, stream):
    conn.settimeout(10)
    head = b""
    while b"\r\n\r\n" not in head and len(head) < 16384:
        chunk = conn.recv(4096)
        if not chunk:
            return
        head += chunk
    text = head.decode("latin1")
    lines = text.split("\r\n")
    path = lines[0].split(" ")[1] if len(lines[0].split(" ")) > 1 else "/"
    headers = {l.split(":", 1)[0].lower(): l.split(":", 1)[1].strip() for l in lines[1:] if ":" in l}
    if path == "/":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\nConnection: close\r\n\r\n" + TABLE)
        return
    if args.user:
        wanted = "Basic " + base64.b64encode(("%s:%s" % (args.user, args.password)).encode()).decode()
        if headers.get("authorization") != wanted:
            conn.sendall(b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"test\"\r\n\r\n")
            return
    if path == "/HTML":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>Welcome</body></html>")
        return
    if path == "/JUNK":
        conn.sendall(b"\x00\x01garbage that is not NTRIP\r\n\r\n")
        return
    if path not in ("/VRS", "/V1"):
        conn.sendall(b"HTTP/1.1 404 Not Found\r\n\r\n")
        return
    chunked = path == "/VRS"
    if chunked:
        conn.sendall(b"HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nContent-Type: gnss/data\r\n"
                     b"Transfer-Encoding: chunked\r\n\r\n")
    else:
        conn.sendall(b"ICY 200 OK\r\n")
    extra = head[head.index(b"\r\n\r\n") + 4:]
    gga_lines = []
    if "ntrip-gga" in headers:
        gga_lines.append(headers["ntrip-gga"])
    have_gga = False
    conn.setblocking(False)
    at = 0
    while True:
        try:
            got = conn.recv(4096)
            if not got:
                return
            extra += got
        except BlockingIOError:
            pass
        while b"\n" in extra:
            line, extra = extra.split(b"\n", 1)
            if line.startswith(b"$"):
                gga_lines.append(line.decode("latin1").strip())
        if gga_lines:
            have_gga = True
            if args.gga_log:
                with open(args.gga_log, "a") as f:
                    f.write("".join(g + "\n" for g in gga_lines))
            gga_lines = []
        if chunked and not have_gga:
            time.sleep(0.02)  # a VRS streams once it knows where the rover is
            continue
        piece = stream[at:at + 300]
        at = (at + len(piece)) % len(stream)
        data = (b"%x\r\n" % len(piece)) + piece + b"\r\n" if chunked else piece
        try:
            conn.setblocking(True)
            conn.sendall(data)
            conn.setblocking(False)
        except OSError:
            return
        time.sleep(0.03)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("port", type=int)
    ap.add_argument("stream")
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    ap.add_argument("--gga-log", default="")
    args = ap.parse_args()
    with open(args.stream, "rb") as f:
        stream = f.read()
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", args.port))
    server.listen(8)
    print("listening", flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=lambda c=conn: (serve_client(c, args, stream), c.close()), daemon=True).start()


if __name__ == "__main__":
    main()
