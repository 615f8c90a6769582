import QtQml 2.2

// The main part's info object when the step's method brings none: a button text that the step
// names is the translation of its text id.
QtObject {
    property int uid

    function textForButton(id) {
        return qsTrId(String(id))
    }
}
