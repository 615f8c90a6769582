import QtQuick 2.0

// The password method's main page: a field for the password.
Item {
    TextInput {
        anchors.centerIn: parent
        echoMode: TextInput.Password
    }
}
