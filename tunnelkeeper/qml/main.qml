import QtQuick 2.6
import QtQuick.Window 2.2

// The VPN credentials dialog: one window for the request at the head of the agent's queue, with a
// line for every field the user can fill in, and buttons to answer or to refuse.
Window {
    id: dialog

    property string path
    property var fields: ({})
    property var names: []

    title: qsTr("VPN credentials")
    width: 480
    height: 120 + names.length * 48
    visible: path !== ""

    function show(requestPath, details) {
        fields = details
        names = Object.keys(details).filter(function (name) {
            var requirement = details[name].Requirement
            return requirement !== "control" || details[name].Type === "boolean"
        })
        path = requestPath
    }

    function answer() {
        var response = {}
        for (var i = 0; i < names.length; ++i) {
            var field = fields[names[i]]
            var entry = { "Requirement": field.Requirement, "Type": field.Type }
            var input = column.children[i]
            if (field.Type === "boolean")
                entry.Value = input.checked
            else if (input.text !== "" || field.Requirement === "mandatory")
                entry.Value = input.text
            response[names[i]] = entry
        }
        var requestPath = path
        path = ""
        tunnelKeeper.respond(requestPath, response)
    }

    Connections {
        target: tunnelKeeper
        function onInputRequested(requestPath, details) { dialog.show(requestPath, details) }
        function onRequestCanceled(requestPath) { if (requestPath === dialog.path) dialog.path = "" }
    }

    Column {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        Text { text: qsTr("Credentials for %1").arg(dialog.path) }

        Column {
            id: column
            width: parent.width
            spacing: 8

            Repeater {
                model: dialog.names
                delegate: Item {
                    property var field: dialog.fields[modelData]
                    property bool checked: field.Value === true
                    // A tap sets checked and so ends its binding, and a later request with the same
                    // field names keeps this row: each request starts from its own value.
                    onFieldChanged: checked = field.Value === true
                    property alias text: input.text
                    width: column.width
                    height: 40

                    Text { text: modelData; width: parent.width / 3; anchors.verticalCenter: parent.verticalCenter }
                    TextInput {
                        id: input
                        visible: field.Type !== "boolean" && field.Requirement !== "informational"
                        x: parent.width / 3
                        width: parent.width * 2 / 3
                        anchors.verticalCenter: parent.verticalCenter
                        text: field.Type === "boolean" ? "" : field.Value
                        echoMode: modelData.toLowerCase().indexOf("password") >= 0 ? TextInput.Password : TextInput.Normal
                    }
                    Rectangle {
                        visible: field.Type === "boolean"
                        x: parent.width / 3
                        width: 24
                        height: 24
                        anchors.verticalCenter: parent.verticalCenter
                        border.width: 1
                        color: parent.checked ? "steelblue" : "white"
                        MouseArea { anchors.fill: parent; onClicked: parent.parent.checked = !parent.parent.checked }
                    }
                }
            }
        }

        Row {
            spacing: 16
            Rectangle {
                width: 120; height: 40; border.width: 1
                Text { anchors.centerIn: parent; text: qsTr("Connect") }
                MouseArea { anchors.fill: parent; onClicked: dialog.answer() }
            }
            Rectangle {
                width: 120; height: 40; border.width: 1
                Text { anchors.centerIn: parent; text: qsTr("Cancel") }
                MouseArea {
                    anchors.fill: parent
                    onClicked: { var requestPath = dialog.path; dialog.path = ""; tunnelKeeper.decline(requestPath) }
                }
            }
        }
    }
}
