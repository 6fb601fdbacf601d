#pragma once
// An HTTP server on a loopback port that answers every request with one
// status and body, or not at all. It runs on the Qt event loop of the test.
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <string>

namespace quarn::test {

class THttpPeer {
public:
    THttpPeer()
    {
        FServer.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&FServer, &QTcpServer::newConnection, [this] {
            QTcpSocket* socket = FServer.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                FRequest += socket->readAll().toStdString();
                if (FRequest.find("\r\n\r\n") == std::string::npos || Silent)
                    return;
                const std::string answer = "HTTP/1.1 " + std::to_string(Status) + " X\r\nContent-Length: " +
                                           std::to_string(Body.size()) + "\r\nConnection: close\r\n\r\n" + Body;
                socket->write(answer.data(), static_cast<qint64>(answer.size()));
                socket->disconnectFromHost();
            });
        });
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(FServer.serverPort()) + "/"; }
    std::string Request() const { return FRequest; }

    int Status = 200;
    std::string Body;
    bool Silent = false;

private:
    QTcpServer FServer;
    std::string FRequest;
};

} // namespace quarn::test
