<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="plugin-la-unnamed">
        <source>Unnamed</source>
        <translation>Unnamed</translation>
    </message>
    <message id="qca-la-ellyptic">
        <source>Elliptic curve %1</source>
        <translation>Elliptic curve %1</translation>
    </message>
    <message id="qca-la-rsa">
        <source>RSA %1</source>
        <translation>RSA %1</translation>
    </message>
    <message id="qca-me-hardware">
        <source>Hardware token</source>
        <translation>Hardware token</translation>
    </message>
    <message id="qca-me-softhsm">
        <source>Software token</source>
        <translation>Software token</translation>
    </message>
    <message id="qca-me-talvor_tee">
        <source>Trusted execution environment</source>
        <translation>Trusted execution environment</translation>
    </message>
    <message id="qca-p-la-issuer">
        <source>Issuer</source>
        <translation>Issuer</translation>
    </message>
    <message id="qca-p-la-private_available">
        <source>Available</source>
        <translation>Available</translation>
    </message>
    <message id="qca-p-la-private_key">
        <source>Private key</source>
        <translation>Private key</translation>
    </message>
    <message id="qca-p-la-private_key_id">
        <source>Private key location</source>
        <translation>Private key location</translation>
    </message>
    <message id="qca-p-la-private_key_manufacturer">
        <source>Private key manufacturer</source>
        <translation>Private key manufacturer</translation>
    </message>
    <message id="qca-p-la-private_not_available">
        <source>Not available</source>
        <translation>Not available</translation>
    </message>
    <message id="qca-p-la-public_key">
        <source>Public key</source>
        <translation>Public key</translation>
    </message>
    <message id="qca-p-la-public_key_Marker">
        <source>Key marker</source>
        <translation>Key marker</translation>
    </message>
    <message id="qca-p-la-public_key_algorithm">
        <source>Algorithm</source>
        <translation>Algorithm</translation>
    </message>
    <message id="qca-p-la-public_key_id">
        <source>Key identifier</source>
        <translation>Key identifier</translation>
    </message>
    <message id="qca-p-la-serial_number">
        <source>Serial number</source>
        <translation>Serial number</translation>
    </message>
    <message id="qca-p-la-sign_alg">
        <source>Signature algorithm</source>
        <translation>Signature algorithm</translation>
    </message>
    <message id="qca-p-la-subject">
        <source>Subject</source>
        <translation>Subject</translation>
    </message>
    <message id="qca-p-la-subject_address">
        <source>Address</source>
        <translation>Address</translation>
    </message>
    <message id="qca-p-la-subject_country_code">
        <source>Country</source>
        <translation>Country</translation>
    </message>
    <message id="qca-p-la-subject_email">
        <source>Email</source>
        <translation>Email</translation>
    </message>
    <message id="qca-p-la-subject_identification_kind">
        <source>Identification kind</source>
        <translation>Identification kind</translation>
    </message>
    <message id="qca-p-la-subject_inn">
        <source>Taxpayer number</source>
        <translation>Taxpayer number</translation>
    </message>
    <message id="qca-p-la-subject_innle">
        <source>Taxpayer number of the legal entity</source>
        <translation>Taxpayer number of the legal entity</translation>
    </message>
    <message id="qca-p-la-subject_locality">
        <source>Locality</source>
        <translation>Locality</translation>
    </message>
    <message id="qca-p-la-subject_name">
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message id="qca-p-la-subject_ogrn">
        <source>Registration number</source>
        <translation>Registration number</translation>
    </message>
    <message id="qca-p-la-subject_ogrnip">
        <source>Registration number of the entrepreneur</source>
        <translation>Registration number of the entrepreneur</translation>
    </message>
    <message id="qca-p-la-subject_organization">
        <source>Organization</source>
        <translation>Organization</translation>
    </message>
    <message id="qca-p-la-subject_organization_unit">
        <source>Department</source>
        <translation>Department</translation>
    </message>
    <message id="qca-p-la-subject_snils">
        <source>Insurance number</source>
        <translation>Insurance number</translation>
    </message>
    <message id="qca-p-la-subject_state">
        <source>Region</source>
        <translation>Region</translation>
    </message>
    <message id="qca-p-la-unknown_signing_alg">
        <source>Unknown signature algorithm</source>
        <translation>Unknown signature algorithm</translation>
    </message>
    <message id="qca-p-la-validity">
        <source>Validity</source>
        <translation>Validity</translation>
    </message>
    <message id="qca-p-la-validity_from">
        <source>Valid from</source>
        <translation>Valid from</translation>
    </message>
    <message id="qca-p-la-validity_to">
        <source>Valid to</source>
        <translation>Valid to</translation>
    </message>
    <message id="qca-p-la-with">
        <source>with</source>
        <translation>with</translation>
    </message>
    <message id="qca-p-la-without_dest">
        <source>Without digest</source>
        <translation>Without digest</translation>
    </message>
    <message id="qca-se-unknown_organization">
        <source>Unknown organization</source>
        <translation>Unknown organization</translation>
    </message>
    <message id="qca-se-unnamed">
        <source>Unnamed</source>
        <translation>Unnamed</translation>
    </message>
</context>
</TS>
