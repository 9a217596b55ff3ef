#pragma once

// Two network namespaces for tests that cross a real network: the tool's side and a peer side,
// joined by veth links. Needs root; setUp() says why when it cannot be done.

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <vector>

class TestNetwork {
  public:
    // One veth link: an address on the tool's side and addresses on the peer's side.
    struct Link {
        QString toolAddress;
        QStringList peerAddresses;
        int prefixLength = 24;
    };

    // `tag` keeps the names of concurrent suites apart; the process ID is added to it.
    explicit TestNetwork(const QString& tag) {
        const QString pid = QString::number(QCoreApplication::applicationPid());
        toolNs = QStringLiteral("snc-%1t-%2").arg(tag, pid);
        peerNs = QStringLiteral("snc-%1p-%2").arg(tag, pid);
        linkPrefix = QStringLiteral("s%1").arg(tag) + pid;
    }
    ~TestNetwork() { tearDown(); }
    TestNetwork(const TestNetwork&) = delete;
    TestNetwork& operator=(const TestNetwork&) = delete;

    // Creates both namespaces and the links; returns why it could not, or an empty text.
    QString setUp(const std::vector<Link>& links) {
        if (::geteuid() != 0)
            return QStringLiteral("creating network namespaces needs root");
        QList<QStringList> steps = {{"netns", "add", toolNs}, {"netns", "add", peerNs}};
        for (std::size_t i = 0; i < links.size(); ++i) {
            const Link& link = links[i];
            const QString toolEnd = linkPrefix + QStringLiteral("t%1").arg(i);
            const QString peerEnd = linkPrefix + QStringLiteral("p%1").arg(i);
            const QString prefix = QStringLiteral("/%1").arg(link.prefixLength);
            steps << QStringList{"link", "add", toolEnd, "type", "veth", "peer", "name", peerEnd}
                  << QStringList{"link", "set", toolEnd, "netns", toolNs}
                  << QStringList{"link", "set", peerEnd, "netns", peerNs}
                  << QStringList{"-n",  toolNs, "addr", "add", link.toolAddress + prefix,
                                 "dev", toolEnd};
            for (const QString& address : link.peerAddresses)
                steps << QStringList{"-n", peerNs, "addr", "add", address + prefix, "dev", peerEnd};
            steps << QStringList{"-n", toolNs, "link", "set", toolEnd, "up"}
                  << QStringList{"-n", peerNs, "link", "set", peerEnd, "up"};
        }
        steps << QStringList{"-n", toolNs, "link", "set", "lo", "up"}
              << QStringList{"-n", peerNs, "link", "set", "lo", "up"};
        created = true;
        for (const QStringList& step : steps) {
            const QString error = ip(step);
            if (!error.isEmpty()) {
                tearDown();
                return QStringLiteral("cannot set up network namespaces: ") + error;
            }
        }
        hostNs = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        return {};
    }

    // Moves the calling thread into a namespace; threads it starts later are there too.
    bool enterTool() const { return enter(toolNs); }
    bool enterPeer() const { return enter(peerNs); }

    // Back to the host's network, then both namespaces go, and their links with them.
    void tearDown() {
        if (hostNs >= 0) {
            ::setns(hostNs, CLONE_NEWNET);
            ::close(hostNs);
            hostNs = -1;
        }
        if (created) {
            ip({"netns", "del", toolNs});
            ip({"netns", "del", peerNs});
            created = false;
        }
    }

    // Runs `ip ARGS`; returns its error output when it fails.
    static QString ip(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("ip"), args);
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0)
            return QStringLiteral("ip ") + args.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                   QString::fromUtf8(p.readAllStandardError()).trimmed() + p.errorString();
        return {};
    }

    QString toolNs;
    QString peerNs;

  private:
    static bool enter(const QString& name) {
        const int fd =
            ::open(qPrintable(QStringLiteral("/run/netns/") + name), O_RDONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    }

    QString linkPrefix;
    int hostNs = -1;
    bool created = false;
};
