# SPDX-License-Identifier: MIT
# Authenticode in the release command: sourced by scripts/release, which parses the options into
# the variables below and calls the functions in this order. The signing itself is
# authenticode-sign (beside this file), which make-installers runs.
#   authenticode_cert      --authenticode-cert: PKCS#12 (.p12, .pfx) or PEM certificate
#   authenticode_key       --authenticode-key: the PEM key of a PEM certificate
#   authenticode_password_file   --authenticode-password-file: the password, on one line
#   authenticode_timestamp --timestamp-url: an RFC 3161 time-stamp server (http or https)
#   authenticode_ca        --authenticode-ca: the CA certificates the signed files are checked
#                          against at the end (default: the system's)

authenticode_cert='' authenticode_key='' authenticode_password_file='' authenticode_timestamp=''
authenticode_ca='' authenticode_secrets=''

# Removes the folder holding a password typed at the prompt; scripts/release runs it on exit.
authenticode_cleanup() {
    [ -z "$authenticode_secrets" ] || rm -rf "$authenticode_secrets"
    authenticode_secrets=''
}

# Checks the options and the certificate before anything is built, asks for a password that no
# file gives (on the terminal), and exports what authenticode-sign reads. Without a certificate it
# says, in one line, that the Windows files will be unsigned. Arguments: whether Windows files
# are made (1 or 0).
authenticode_prepare() {
    local windows=$1
    # Only what this run's options say signs: nothing from the caller's environment.
    unset ORLUNE_AUTHENTICODE_CERT ORLUNE_AUTHENTICODE_KEY ORLUNE_AUTHENTICODE_PASSWORD_FILE \
          ORLUNE_AUTHENTICODE_TIMESTAMP
    if [ -z "$authenticode_cert" ]; then
        [ -z "$authenticode_key$authenticode_password_file$authenticode_timestamp$authenticode_ca" ] ||
            fail "--authenticode-key, --authenticode-password-file, --timestamp-url and --authenticode-ca go with --authenticode-cert"
        [ "$windows" = 0 ] ||
            echo "no --authenticode-cert: the Windows files are unsigned (Windows will name no publisher and warn before they run)"
        return 0
    fi
    [ "$windows" = 1 ] || fail "--authenticode-cert signs the Windows files: not with --linux-only"
    command -v openssl >/dev/null || fail "checking the code-signing certificate needs openssl"
    [ -f "$authenticode_cert" ] && [ -r "$authenticode_cert" ] ||
        fail "cannot read the code-signing certificate $authenticode_cert"
    local pkcs12=0
    case $authenticode_cert in *.p12|*.pfx|*.P12|*.PFX) pkcs12=1 ;; esac
    if [ "$pkcs12" = 1 ]; then
        [ -z "$authenticode_key" ] || fail "--authenticode-key goes with a PEM certificate, not with PKCS#12"
    else
        [ -n "$authenticode_key" ] || fail "the PEM certificate $authenticode_cert needs --authenticode-key KEY"
        [ -f "$authenticode_key" ] && [ -r "$authenticode_key" ] ||
            fail "cannot read the code-signing key $authenticode_key"
    fi
    [ -z "$authenticode_timestamp" ] || [[ $authenticode_timestamp =~ ^https?://[^/?#[:space:]]+(/[^[:space:]]*)?$ ]] ||
        fail "--timestamp-url must be an http or https address (got '$authenticode_timestamp')"
    [ -z "$authenticode_ca" ] || [ -r "$authenticode_ca" ] || fail "cannot read the CA file $authenticode_ca"

    # A PKCS#12 file is always encrypted; a PEM key says so in its first line.
    local needs_password=$pkcs12
    [ "$pkcs12" = 1 ] || ! grep -q 'ENCRYPTED' "$authenticode_key" || needs_password=1
    if [ -n "$authenticode_password_file" ]; then
        [ -f "$authenticode_password_file" ] && [ -r "$authenticode_password_file" ] ||
            fail "cannot read the password file $authenticode_password_file"
        # osslsigncode reads the whole file as the password: more than one line would be wrong.
        [ "$(grep -c '' "$authenticode_password_file")" -le 1 ] ||
            fail "the password file $authenticode_password_file must hold the password on one line"
        authenticode_password_file=$(cd "$(dirname "$authenticode_password_file")" && pwd)/$(basename "$authenticode_password_file")
    elif [ "$needs_password" = 1 ]; then
        [ -t 0 ] || fail "$authenticode_cert has a password: run from a terminal or give --authenticode-password-file FILE"
        local typed=''
        IFS= read -rs -p "Password of $authenticode_cert: " typed; echo >&2
        # Kept for the run only, readable by this user alone, in memory where /dev/shm is.
        local base=/dev/shm
        [ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
        authenticode_secrets=$(umask 077 && mktemp -d "$base/orlune-authenticode-XXXXXX")
        authenticode_password_file=$authenticode_secrets/password
        (umask 077 && printf '%s' "$typed" >"$authenticode_password_file")
        typed=''
    fi

    # The certificate opens with that password, is for code signing and has not expired.
    local passin=() certificate
    [ -z "$authenticode_password_file" ] || passin=(-passin "file:$authenticode_password_file")
    if [ "$pkcs12" = 1 ]; then
        certificate=$(openssl pkcs12 -in "$authenticode_cert" "${passin[@]}" -nokeys -clcerts 2>/dev/null) ||
            certificate=$(openssl pkcs12 -legacy -in "$authenticode_cert" "${passin[@]}" -nokeys -clcerts 2>/dev/null) ||
            fail "cannot open $authenticode_cert (wrong password?)"
    else
        openssl pkey -in "$authenticode_key" "${passin[@]}" -noout 2>/dev/null ||
            fail "cannot open the key $authenticode_key (wrong password?)"
        certificate=$(cat "$authenticode_cert")
    fi
    openssl x509 -noout -ext extendedKeyUsage <<<"$certificate" 2>/dev/null | grep -q 'Code Signing' ||
        fail "the certificate in $authenticode_cert is not for code signing (no extended key usage codeSigning)"
    openssl x509 -noout -checkend 0 <<<"$certificate" >/dev/null ||
        fail "the certificate in $authenticode_cert has expired ($(openssl x509 -noout -enddate <<<"$certificate"))"

    export ORLUNE_AUTHENTICODE_CERT
    ORLUNE_AUTHENTICODE_CERT=$(cd "$(dirname "$authenticode_cert")" && pwd)/$(basename "$authenticode_cert")
    if [ -n "$authenticode_key" ]; then
        export ORLUNE_AUTHENTICODE_KEY
        ORLUNE_AUTHENTICODE_KEY=$(cd "$(dirname "$authenticode_key")" && pwd)/$(basename "$authenticode_key")
    fi
    [ -z "$authenticode_password_file" ] || export ORLUNE_AUTHENTICODE_PASSWORD_FILE=$authenticode_password_file
    [ -z "$authenticode_timestamp" ] || export ORLUNE_AUTHENTICODE_TIMESTAMP=$authenticode_timestamp
    echo "Authenticode: the Windows files are signed with $authenticode_cert" \
         "${authenticode_timestamp:+(time-stamped by $authenticode_timestamp)}"
}

# After the packages are made: every Windows package verifies against the CA file (the
# system's by default). Arguments: the files.
authenticode_check() {
    [ -n "$authenticode_cert" ] || return 0
    local file ca=()
    [ -z "$authenticode_ca" ] || ca=(-CAfile "$authenticode_ca" -TSA-CAfile "$authenticode_ca")
    for file in "$@"; do
        osslsigncode verify "${ca[@]}" -in "$file" >/dev/null 2>&1 ||
            fail "the Authenticode signature of $file does not verify${authenticode_ca:+ against $authenticode_ca} (osslsigncode verify -in $file)"
    done
}
