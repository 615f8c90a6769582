/*
 * Copies the texts of one certificate into a flat list of rows that a view reads by role.
 * setCertificate() stores the pointer and calls rebuild(), which drops the old rows and appends
 * the new ones in display order. data() then answers from those copies and does not go back to the
 * certificate. Fields are read through the accessors of Certificate, so a subclass's overrides
 * show up in the rows.
 */
#include "CertificateInfoModel.h"

namespace {

// The time comes first: 5 March 2024 at 14:07 gives "14:07, 05.03.2024". An invalid date gives an
// empty text, so its row stays in the list with a blank value.
QString dateText(const QDateTime &date)
{
    return date.isValid() ? date.toString(QStringLiteral("hh:mm, dd.MM.yyyy")) : QString();
}

} // namespace

int CertificateInfoModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is one of the rows, and rows of a flat list have no children.
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant CertificateInfoModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case LabelRole:
        return row.label;
    case ValueRole:
        return row.value;
    case SectionRole:
        return row.section;
    default:
        return {};
    }
}

QHash<int, QByteArray> CertificateInfoModel::roleNames() const
{
    static const QHash<int, QByteArray> names{{LabelRole, "label"}, {ValueRole, "value"}, {SectionRole, "section"}};
    return names;
}

void CertificateInfoModel::setCertificate(Certificate *certificate)
{
    // Null does not clear the list, and assigning the same object again does not refresh it, even
    // if its contents have changed since.
    if (!certificate || certificate == m_certificate)
        return;
    m_certificate = certificate;
    rebuild();
    emit certificateChanged();
}

void CertificateInfoModel::append(const char *section, const char *label, const QString &value)
{
    // First and last are the same index because one row goes in at the end; the announcement has
    // to precede the change to m_rows.
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
    // The section and label are translated here, once, so a later change of language leaves the
    // existing rows as they are.
    m_rows.append({section ? qtTrId(section) : QString(), qtTrId(label), value});
    endInsertRows();
}

void CertificateInfoModel::rebuild()
{
    // An empty list has to skip this, as its last row would be -1, which is no valid range to
    // announce.
    if (!m_rows.isEmpty()) {
        beginRemoveRows(QModelIndex(), 0, m_rows.size() - 1);
        m_rows.clear();
        endRemoveRows();
    }
    // Cannot be null, because setCertificate() turns null away before it calls this.
    const Certificate &c = *m_certificate;
    const char *subject = "qca-p-la-subject";
    // Rows without a section come first, and rows of one section stay together, so a view that
    // groups by section shows each heading once.
    append(nullptr, "qca-p-la-issuer", c.issuer());
    append(nullptr, "qca-p-la-serial_number", c.serialNumber());
    append(nullptr, "qca-p-la-sign_alg", c.signatureAlgorithm());
    append(subject, "qca-p-la-subject_name", c.subjectName());
    append(subject, "qca-p-la-subject_organization", c.subjectOrganization());
    append(subject, "qca-p-la-subject_email", c.subjectEmail());
    append(subject, "qca-p-la-subject_organization_unit", c.subjectOrganizationalUnit());
    append(subject, "qca-p-la-subject_country_code", c.subjectCountryCode());
    append(subject, "qca-p-la-subject_state", c.subjectCountry());
    append(subject, "qca-p-la-subject_locality", c.subjectLocality());
    append(subject, "qca-p-la-subject_address", c.subjecAddress());
    append(subject, "qca-p-la-subject_inn", c.subjectInn());
    append(subject, "qca-p-la-subject_snils", c.subjectSnils());
    append(subject, "qca-p-la-subject_ogrn", c.subjectOgrn());
    append(subject, "qca-p-la-subject_innle", c.subjectInnle());
    append(subject, "qca-p-la-subject_ogrnip", c.subjectOgrnip());
    append(subject, "qca-p-la-subject_identification_kind", c.subjectIdentificationKind());
    append("qca-p-la-validity", "qca-p-la-validity_from", dateText(c.notValidBefore()));
    append("qca-p-la-validity", "qca-p-la-validity_to", dateText(c.notValidAfter()));
    append("qca-p-la-public_key", "qca-p-la-public_key_id", c.publicKeyId());
    append("qca-p-la-public_key", "qca-p-la-public_key_algorithm", c.publicKeyTypeAlgorithm());
    append("qca-p-la-public_key", "qca-p-la-public_key_Marker", c.publicKeyMarker());
    append("qca-p-la-private_key", "qca-p-la-private_key_id", c.privateKeyAvailability());
    append("qca-p-la-private_key", "qca-p-la-private_key_manufacturer", c.privateKeyManufacturer());
    // Emitted once the list is complete, and ahead of the certificateChanged that setCertificate()
    // sends.
    emit infoChanged();
}
