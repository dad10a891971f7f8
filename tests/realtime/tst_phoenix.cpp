// The realtime socket's frames: what this client sends, and what it reads of what it receives.

#include "realtime/phoenix.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using Phoenix::Message;
using Kind = Phoenix::Message::Kind;

// The data table keeps each expected result in a QVariant, so this type must be declared to the
// meta type system before addColumn and QFETCH use it.
Q_DECLARE_METATYPE(std::optional<Phoenix::Message>)

namespace {
// Lets the frames below use single quotes in place of escaped double ones. Every apostrophe is
// swapped, so a frame written this way cannot hold one as text, and the text ends at its first
// NUL.
QByteArray j(const char* text) {
    QByteArray b(text);
    b.replace('\'', '"');
    return b;
}
// Comparing parsed objects makes key order and spacing irrelevant. Invalid JSON or a top-level
// array gives an empty object, which cannot match a non-empty expected one.
QJsonObject object(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}
} // namespace

class TestPhoenix : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sentFrames() {
        // The one ref passed in, 7, must come out as both ref and join_ref, and channelOf puts
        // "realtime:" before the bare topic.
        QCOMPARE(
            object(Phoenix::joinFrame(Phoenix::channelOf(QStringLiteral("ostrel-abc")), QStringLiteral("k1"),
                                      QStringLiteral("7"))),
            object(
                j("{'topic':'realtime:ostrel-abc','event':'phx_join','payload':{'config':{'broadcast':"
                  "{'self':false,'ack':false},'presence':{'key':''},'postgres_changes':[],'private':false},"
                  "'access_token':'k1'},'ref':'7','join_ref':'7'}")));
        // Whole objects are compared, so an added join_ref would fail here.
        QCOMPARE(object(Phoenix::heartbeatFrame(QStringLiteral("8"))),
                 object(j("{'topic':'phoenix','event':'heartbeat','payload':{},'ref':'8'}")));
        // The own ref (9) comes before the join's ref (7) in the arguments; swapping them would
        // fail.
        QCOMPARE(
            object(
                Phoenix::leaveFrame(QStringLiteral("realtime:t"), QStringLiteral("9"), QStringLiteral("7"))),
            object(j("{'topic':'realtime:t','event':'phx_leave','payload':{},'ref':'9','join_ref':'7'}")));
        // Topics are opaque: whatever they hold is written as a JSON string.
        const QString odd = QStringLiteral("a\"b\\c\nd é");
        // The text comes back unchanged only if quote, backslash and newline were escaped. It is
        // also the key, so bad escaping there would break the parse and leave the topic empty.
        QCOMPARE(object(Phoenix::joinFrame(odd, odd, QStringLiteral("1")))
                     .value(QStringLiteral("topic"))
                     .toString(),
                 odd);
    }

    void decode_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<std::optional<Message>>("expected");
        // Empty strings and a false ok stand for what a frame does not supply.
        const auto msg = [](Kind kind, const char* channel, const char* ref, bool ok, const char* event,
                            const char* revision) {
            return std::optional<Message>(Message{kind, QString::fromUtf8(channel), QString::fromUtf8(ref),
                                                  ok, QString::fromUtf8(event), QString::fromUtf8(revision)});
        };
        // Stands for a rejected frame, unlike Kind::other, which is a decoded message.
        const std::optional<Message> none;

        QTest::newRow("join ok") << j("{'topic':'realtime:t','event':'phx_reply','payload':{'status':'ok',"
                                      "'response':{'postgres_changes':[]}},'ref':'1','join_ref':'1'}")
                                 << msg(Kind::reply, "realtime:t", "1", true, "", "");
        // A refusal still decodes, with ok false, so it stays distinct from a malformed reply,
        // which gives no message at all.
        QTest::newRow("join refused")
            << j("{'topic':'realtime:t','event':'phx_reply','payload':{'status':'error',"
                 "'response':{'reason':'no'}},'ref':'1'}")
            << msg(Kind::reply, "realtime:t", "1", false, "", "");
        // A numeric ref is read as its text: 12 becomes "12".
        QTest::newRow("heartbeat reply, numeric ref")
            << j("{'topic':'phoenix','event':'phx_reply','payload':{'status':'ok','response':{}},'ref':12}")
            << msg(Kind::reply, "phoenix", "12", true, "", "");
        QTest::newRow("reply without status")
            << j("{'topic':'phoenix','event':'phx_reply','payload':{},'ref':'1'}") << none;
        // The event is the inner "changed", not the outer "broadcast", and the revision comes from
        // the payload nested inside the payload. A null ref reads as empty.
        QTest::newRow("changed")
            << j("{'topic':'realtime:t','event':'broadcast','payload':{'type':'broadcast',"
                 "'event':'changed','payload':{'revision':'123'}},'ref':null}")
            << msg(Kind::broadcast, "realtime:t", "", false, "changed", "123");
        QTest::newRow("changed, numeric revision")
            << j("{'topic':'realtime:t','event':'broadcast','payload':{'event':'changed','payload':{'"
                 "revision':5}}}")
            << msg(Kind::broadcast, "realtime:t", "", false, "changed", "5");
        // The inner payload may be missing and leaves the revision empty; the inner event, in the
        // next row, may not.
        QTest::newRow("changed without payload")
            << j("{'topic':'realtime:t','event':'broadcast','payload':{'event':'changed'}}")
            << msg(Kind::broadcast, "realtime:t", "", false, "changed", "");
        QTest::newRow("broadcast without inner event")
            << j("{'topic':'realtime:t','event':'broadcast','payload':{'payload':{}}}") << none;
        QTest::newRow("another broadcast event")
            << j("{'topic':'realtime:t','event':'broadcast','payload':{'event':'typing','payload':{}}}")
            << msg(Kind::broadcast, "realtime:t", "", false, "typing", "");
        QTest::newRow("channel closed")
            << j("{'topic':'realtime:t','event':'phx_close','payload':{},'ref':'1'}")
            << msg(Kind::closed, "realtime:t", "1", false, "", "");
        // Both phx_error and phx_close give Kind::closed, with or without a ref.
        QTest::newRow("channel error") << j("{'topic':'realtime:t','event':'phx_error','payload':{}}")
                                       << msg(Kind::closed, "realtime:t", "", false, "", "");
        // The status "ok" does not set ok here, since this is no reply.
        QTest::newRow("system message")
            << j("{'topic':'realtime:t','event':'system','payload':{'status':'ok'}}")
            << msg(Kind::other, "realtime:t", "", false, "system", "");
        QTest::newRow("version 2 array frame")
            << j("['1','1','realtime:t','phx_reply',{'status':'ok'}]") << none;
        // Unlike ref and revision, a numeric topic is not converted to text.
        QTest::newRow("topic not a string")
            << j("{'topic':1,'event':'phx_reply','payload':{'status':'ok'}}") << none;
        QTest::newRow("no event") << j("{'topic':'t','payload':{}}") << none;
        QTest::newRow("not JSON") << QByteArray("{'topic") << none;
        QTest::newRow("empty") << QByteArray() << none;
        // The explicit length of 15 keeps the bytes after the NUL; without it the array would end
        // after the "a".
        QTest::newRow("nul bytes") << QByteArray("{\"topic\":\"a\0b\"}", 15) << none;
    }

    void decode() {
        QFETCH(QByteArray, frame);
        QFETCH(std::optional<Message>, expected);
        const std::optional<Message> got = Phoenix::decode(frame);
        // QCOMPARE leaves the function on a mismatch, so once this passes, a value in got means
        // expected has one too and can be dereferenced.
        QCOMPARE(got.has_value(), expected.has_value());
        if (got) {
            QCOMPARE(int(got->kind), int(expected->kind));
            QCOMPARE(got->channel, expected->channel);
            QCOMPARE(got->ref, expected->ref);
            QCOMPARE(got->ok, expected->ok);
            QCOMPARE(got->event, expected->event);
            QCOMPARE(got->revision, expected->revision);
        }
    }
};

QTEST_GUILESS_MAIN(TestPhoenix)
#include "tst_phoenix.moc"
