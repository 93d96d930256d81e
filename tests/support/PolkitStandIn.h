// PolkitStandIn: polkit's authority on a private bus, answering each authorization check as the
// test says, recording what was asked, and holding answers while "the person" is at the prompt.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace olvane::test {

class PolkitStandIn final : public QDBusVirtualObject
{
public:
    /// One CheckAuthorization as received.
    struct Check
    {
        QString subjectKind;
        QVariantMap subject;
        QString actionId;
        uint flags = 0;
    };

    /// The answer: authorized, challenge and details, or a D-Bus error name.
    struct Answer
    {
        bool authorized = false;
        bool challenge = false;
        QMap<QString, QString> details;
        std::optional<QString> error;

        static Answer passed() { return {true, false, {}, {}}; }
        static Answer dismissed()
        {
            return {
                false, false, {{QStringLiteral("polkit.dismissed"), QStringLiteral("true")}}, {}};
        }
        static Answer denied() { return {false, false, {}, {}}; }
        static Answer noAgent() { return {false, true, {}, {}}; }
    };

    /// Owns org.freedesktop.PolicyKit1 on its own connection to the bus at `address`.
    explicit PolkitStandIn(const QString& address);
    ~PolkitStandIn() override;

    bool isReady() const { return m_ready; }
    void setAnswer(Answer answer) { m_answer = std::move(answer); }
    /// Checks stay unanswered until `release`.
    void hold() { m_holding = true; }
    void release();
    const QList<Check>& checks() const { return m_checks; }

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QDBusMessage replyTo(const QDBusMessage& message) const;

    QDBusConnection m_bus;
    bool m_ready = false;
    Answer m_answer = Answer::passed();
    bool m_holding = false;
    QList<QDBusMessage> m_held;
    QList<Check> m_checks;
};

} // namespace olvane::test
