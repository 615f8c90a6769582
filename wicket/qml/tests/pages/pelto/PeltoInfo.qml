import QtQml 2.2

// A method's info object: it follows the dialog's user and names the secondary button.
QtObject {
    property int uid

    function textForButton(id) {
        return "pelto:" + id
    }
}
