#pragma once
// Keeps a TCP connection whose descriptor a library owns open past the
// library's close, and then ends it gently: no more sending, and what the
// peer still sends is read and thrown away until it closes too. A socket
// closed while the peer's data is unread or still coming is reset, and a
// peer may then drop the connection without reading what it had received
// (the last packet sent before the close, say).
namespace quarn {

class TKeptConnection {
public:
    TKeptConnection() = default;
    // Closes what is kept at once.
    ~TKeptConnection();
    TKeptConnection(const TKeptConnection&) = delete;
    TKeptConnection& operator=(const TKeptConnection&) = delete;

    // Takes a descriptor of its own for Handle's connection; false when
    // none can be had (the connection then ends with the library's close).
    bool Keep(int handle);
    // After the library closed its descriptor: shuts the sending side and
    // reads until the peer closes, fails, or TimeoutMs passed; then closes.
    void Finish(int timeoutMs);

private:
    int FHandle = -1;
};

} // namespace quarn
