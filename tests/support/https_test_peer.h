// An HTTPS peer on 127.0.0.1 for tests: a test CA and a server certificate for 127.0.0.1 made with
// openssl, and a python TLS server running a script given by the test, which prints its port.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Runs a python server as a child process for the length of a test and tells the test how to reach
// it. Starting it lays out a folder with certificates and the script, spawns python with its
// standard output on a pipe, and blocks until the port number arrives there. After that the test
// builds URLs from the port and verifies the server against the generated CA. The child's pid is
// the state that decides whether there is anything to stop.
extern char** environ;

namespace corvane::test {

// A file server over www/ for engine pack downloads; /pack/<file> serves <file> too. /hits counts
// requests for /pack*; /pack/length/<n> states a length and sends nothing; /pack/chunked/<n> sends
// n bytes chunked; /pack/slow/<n> sends pack.zip's first n bytes, then waits for /go.
inline constexpr const char* kPackServerScript = R"PY(
import http.server, ssl, sys, os, threading
root, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]
hits = [0]
go = threading.Event()
class H(http.server.SimpleHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def __init__(self, *a, **k): super().__init__(*a, directory=root, **k)
    def log_message(self, *a): pass
    def do_GET(self):
        p = self.path
        if p.startswith('/pack'): hits[0] += 1
        if p == '/hits':
            body = str(hits[0]).encode()
            self.send_response(200); self.send_header('Content-Length', str(len(body))); self.end_headers()
            self.wfile.write(body); return
        if p == '/go':
            go.set(); self.send_response(200); self.send_header('Content-Length', '0'); self.end_headers(); return
        if p.startswith('/pack/length/'):
            self.send_response(200); self.send_header('Content-Length', p.split('/')[3]); self.end_headers()
            self.close_connection = True; return
        if p.startswith('/pack/chunked/'):
            n = int(p.split('/')[3])
            self.send_response(200); self.send_header('Transfer-Encoding', 'chunked'); self.end_headers()
            piece = b'\0' * (1 << 20)
            try:
                while n > 0:
                    k = min(n, len(piece)); n -= k
                    self.wfile.write(b'%x\r\n' % k + piece[:k] + b'\r\n')
                self.wfile.write(b'0\r\n\r\n')
            except OSError: pass
            self.close_connection = True; return
        if p.startswith('/pack/slow/'):
            data = open(os.path.join(root, 'pack.zip'), 'rb').read()
            n = int(p.split('/')[3])
            self.send_response(200); self.send_header('Content-Length', str(len(data))); self.end_headers()
            self.wfile.write(data[:n]); self.wfile.flush(); go.wait(60)
            try: self.wfile.write(data[n:])
            except OSError: pass
            return
        if p.startswith('/pack/'): self.path = p[len('/pack'):]
        super().do_GET()
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); ctx.load_cert_chain(cert, key)
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

class HttpsTestPeer {
public:
    // `script` is run as `python3 server.py <www> <cert> <key>`; it prints its port and serves.
    void start(const std::filesystem::path& dir, const std::string& script) {
        m_dir = dir;
        std::filesystem::create_directories(dir / "www");
        const std::string d = dir.string();
        // The steps are joined by &&, so the first one that fails gives the non-zero status the
        // assertion catches. The subjectAltName extension is needed because clients check an IP
        // address against that field and not against the common name.
        ASSERT_EQ(0, std::system(("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA "
                                  "-keyout ca.key -out ca.pem 2>/dev/null >/dev/null && "
                                  "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout srv.key -out srv.csr "
                                  "2>/dev/null >/dev/null && printf 'subjectAltName=IP:127.0.0.1' > ext.cnf && "
                                  "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                                  "-extfile ext.cnf -out srv.pem 2>/dev/null >/dev/null")
                                     .c_str()));
        // The temporary stream closes at the end of this statement, so the script is fully on disk
        // before python opens it.
        std::ofstream(dir / "server.py") << script;
        int out[2];
        ASSERT_EQ(0, pipe(out));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end, which is how its printed port
        // gets here.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // Named strings, because argv needs writable char pointers that stay valid until the spawn
        // call returns.
        std::string py = (dir / "server.py").string(), www = (dir / "www").string(), cert = (dir / "srv.pem").string(),
                    key = (dir / "srv.key").string();
        char* argv[] = {const_cast<char*>("python3"), py.data(), www.data(), cert.data(), key.data(), nullptr};
        ASSERT_EQ(0, posix_spawnp(&m_pid, "python3", &actions, nullptr, argv, environ));
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its own write end: otherwise a child that exits before printing
        // would never produce end of file, and the read below would wait forever.
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        // Waits for the port, which also serves as the ready signal: the pack script prints only
        // after its socket is bound and listening.
        ASSERT_EQ(1, fscanf(f, "%d", &m_port));
        fclose(f);
    }
    // Can be called more than once: the pid is reset after the child is reaped, so a later call or
    // the destructor does nothing.
    void stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            // Reaps the child, so no zombie remains and the port is released before this returns.
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    // Also stops the server when a failed ASSERT leaves the test early.
    ~HttpsTestPeer() { stop(); }

    std::string url(const std::string& path, const char* scheme = "https") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // The root a client has to trust; the server's own certificate is signed by it.
    std::filesystem::path ca_file() const { return m_dir / "ca.pem"; }
    std::filesystem::path www() const { return m_dir / "www"; }

private:
    std::filesystem::path m_dir;
    // Above 0 only while a child is owned; kill() would take 0 or a negative number as a group of
    // processes.
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace corvane::test
