/*
 * Checks where execute and executeAsync send a script: to a program on the device, to one of the
 * bridge's own commands, to the driver, or nowhere. A tool and a driver are paired as "demo", and
 * the driver gives one fixed reply to whatever arrives. Each row therefore checks both ends: the
 * reply shows who answered, and the driver's input shows what was forwarded, if anything.
 */
#include "BridgeWorld.h"

namespace {

using namespace Replies;

class Execution : public BridgeWorld {
protected:
    Execution()
    {
        // Both peers are connected by their member initializers, which run after the base class is
        // built and before this body.
        pair(*tool, *driver, "demo", "demo");
        driver->onArrival([this](const QByteArray &) { driver->send(R"({"status":0,"value":"driver"})"); });
    }

    std::unique_ptr<Peer> tool = connect();
    std::unique_ptr<Peer> driver = connect();
};

TEST_F(Execution, RunsProgramsOfTheSystemRoutesAndAnswersTheRestAsTheRouteSays)
{
    const QByteArray driverReply = R"({"status":0,"value":"driver"})";
    // system:shell reports the exit code as the status, or -1 when the program cannot start, and
    // its output ends at a zero byte. system:shellIncludeStderr keeps status 0 and puts the exit
    // code in the value. Mobile scripts are rewritten: backgroundApp with {"seconds":3} becomes
    // background with [3], and a blank appId gives way to bundleId. For swipe, empty or blank
    // entries and nulls are dropped, leaving {"x":1} and "up".
    const struct {
        QByteArray request;
        QByteArray reply;
        QByteArray forwarded;
    } table[] = {
        {command("execute", R"(["system:shell",["/bin/echo",["hi"]]])"), R"({"status":0,"value":"hi\n"})", ""},
        {command("execute", R"(["system:shell",["/bin/sh",["-c","exit 3"]]])"), R"({"status":3,"value":""})", ""},
        {command("execute", R"(["system:shell",["/no/such/program",[]]])"), R"({"status":-1,"value":""})", ""},
        {command("execute", R"(["system:shell",["/bin/sh",["-c","printf 'a\\0b'"]]])"), R"({"status":0,"value":"a"})",
         ""},
        {command("execute", R"(["system:shellIncludeStderr",["/bin/sh",["-c","echo out; echo err >&2; exit 2"]]])"),
         R"({"status":0,"value":{"exitcode":2,"stderr":"err\n","stdout":"out\n"}})", ""},
        {command("executeAsync", R"(["system:shell",["/bin/echo","one"]])"), R"({"status":0,"value":"one\n"})", ""},
        // One parameter fits no slot, and no slot has that name.
        {command("execute", R"(["system:shell",["/bin/echo"]])"), Empty, ""},
        {command("execute", R"(["system:format",[]])"), Empty, ""},
        {command("execute", R"(["no route",[]])"), Empty, ""},
        {command("execute", R"(["a:b:c",[]])"), Empty, ""},
        {command("execute", R"(["app:script",{"x":1}])"), driverReply,
         R"({"action":"execute","cmd":"action","params":["app:script",{"x":1}]})"},
        {command("executeAsync", R"(["mobile:x",null])"), driverReply,
         R"({"action":"execute","cmd":"action","params":["mobile:x",null]})"},
        {command("execute", R"(["mobile: backgroundApp",[{"seconds":3}]])"), driverReply,
         R"({"action":"background","cmd":"action","params":[3]})"},
        {command("execute", R"(["mobile:findApp",[{"appId":"  org.demo "}]])"), driverReply,
         R"({"action":"findApp","cmd":"action","params":["org.demo"]})"},
        {command("execute", R"(["mobile:findApp",[{"appId":" ","bundleId":"org.b"}]])"), driverReply,
         R"({"action":"findApp","cmd":"action","params":["org.b"]})"},
        {command("execute", R"(["mobile:swipe",[{"x":1},"",[],{}," ",null,"up"]])"), driverReply,
         R"({"action":"swipe","cmd":"action","params":[{"x":1},"up"]})"},
        {command("execute", R"(["mobile:swipe",["up"]])"), driverReply,
         R"({"action":"swipe","cmd":"action","params":[]})"},
        {command("execute", R"(["mobile:getStatus",[]])"), Status, ""},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.request.toStdString());
        tool->send(row.request);
        EXPECT_EQ(tool->receive(row.reply), row.reply);
        // Read after the reply, when a forwarded command must already have reached the driver. An
        // empty expectation means that the bridge answered without it.
        EXPECT_EQ(driver->takeAll(), row.forwarded);
    }
}

} // namespace
