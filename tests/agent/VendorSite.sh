# shellcheck shell=bash
# Sourced by the box scripts: Level's vendor site, https on 127.0.0.1 with a root of its own,
# serving the folder WORK/site. start_vendor_site WORK sets site_pid and site_port; WORK/site.crt
# is the root to trust.
# shellcheck disable=SC2034 # site_pid and site_port are for the script that sources this
start_vendor_site() {
    local work="$1"
    (cd "$work" && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout site.key -out site.crt -days 2 -subj /CN=127.0.0.1 \
        -addext subjectAltName=IP:127.0.0.1 -addext basicConstraints=critical,CA:TRUE) 2>/dev/null
    mkdir -p "$work/site"
    python3 -c 'import http.server, ssl, sys, functools
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.HTTPServer(("127.0.0.1", 0), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_port, flush=True)
server.serve_forever()' "$work/site" "$work/site.crt" "$work/site.key" >"$work/site.port" 2>/dev/null &
    site_pid=$!
    for _ in $(seq 1 50); do [ -s "$work/site.port" ] && break; sleep 0.1; done
    site_port=$(cat "$work/site.port")
}
