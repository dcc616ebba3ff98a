/*
 * Encrypts small secrets with AES-256-GCM under a random key kept in a private folder of the user.
 * protect and unprotect both fetch the key through readKey and pass the data to seal, which ties
 * it to the user id and machine id. protect may create the folder and key, while unprotect works
 * with an existing key. The keyring set by setKeyring is shared state guarded by ringLock;
 * systemKeyring supplies the values when none is set.
 */
#include "dataprotect.h"
#include "userhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DataProtect {
namespace {

constexpr int keySize = 32;
constexpr int nonceSize = 12;
constexpr int tagSize = 16;
constexpr char blobVersion = 1;
// A blob is the version byte, 12 nonce bytes, the ciphertext and a 16-byte tag. The ciphertext is
// as long as the plaintext, so 10 bytes become 39.
constexpr int blobOverhead = 1 + nonceSize + tagSize;
constexpr const char *keyName = "data.key";

QMutex ringLock;

// Callers must hold ringLock while they use the returned reference.
Keyring &installed()
{
    static Keyring ring;
    return ring;
}

// A key held on the stack and cleansed when it goes out of scope.
struct Key {
    std::array<unsigned char, keySize> bytes{};
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// A file descriptor closed when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct CipherFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Takes the first file with content. If neither has any, the id stays empty and blobs are bound to
// the user id alone.
QByteArray machineId()
{
    for (const char *name : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile file(QString::fromLatin1(name));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray id = file.read(256).trimmed();
            if (!id.isEmpty())
                return id;
        }
    }
    return {};
}

// What every blob is bound to besides the key.
QByteArray associatedData(const Owner &owner)
{
    // The zero byte ends the label and the user id takes four bytes, highest first: 1000 gives 00
    // 00 03 E8. Changing this layout makes existing blobs fail to open.
    QByteArray aad("QuilBex data protection 1");
    aad.append('\0');
    for (int shift = 24; shift >= 0; shift -= 8)
        aad.append(static_cast<char>((owner.uid >> shift) & 0xFFu));
    aad.append(owner.machineId);
    return aad;
}

bool ownedWithMode(const struct stat &info, const Owner &owner, mode_t mode)
{
    // The mode must match exactly, special bits included, so a key file with 0640 is refused where
    // 0600 is wanted.
    return info.st_uid == static_cast<uid_t>(owner.uid) && (info.st_mode & 07777) == mode;
}

// Opens the key folder, creating it (and its missing parents) when asked to.
int openFolder(const Keyring &ring, bool create)
{
    const QByteArray path = QFile::encodeName(ring.folder);
    int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT || !create)
        return fd;
    // mkpath makes just the parents; the folder itself comes from mkdir so that it starts with
    // mode 0700. EEXIST is accepted because another process may have created it meanwhile, and
    // readKey checks the result.
    const QString parent = QFileInfo(ring.folder).absolutePath();
    if (!QDir().mkpath(parent))
        return -1;
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return -1;
    return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Writes a fresh random key next to the key file and links it into place; a key that
// another process linked first wins.
bool createKey(int folder)
{
    Key key;
    if (RAND_bytes(key.bytes.data(), keySize) != 1)
        return false;
    unsigned char salt[8];
    if (RAND_bytes(salt, sizeof salt) != 1)
        return false;
    QByteArray temporary(keyName);
    temporary.append('.').append(QByteArray(reinterpret_cast<const char *>(salt), sizeof salt).toHex());
    bool written = false;
    {
        Fd out(::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600));
        if (out.fd < 0)
            return false;
        // fchmod sets the exact mode that readKey demands, whatever the umask removed. fsync comes
        // before the link so that the final name doesn't appear ahead of the key's content.
        written = ::fchmod(out.fd, 0600) == 0 && ::write(out.fd, key.bytes.data(), keySize) == keySize
                  && ::fsync(out.fd) == 0;
    }
    // linkat fails on an existing name where a rename would replace it, and replacing the key
    // would make blobs sealed with it unreadable. After EEXIST, readKey loads the other process's
    // key. errno has to be read before unlinkat can change it.
    bool linked = written && (::linkat(folder, temporary.constData(), folder, keyName, 0) == 0 || errno == EEXIST);
    ::unlinkat(folder, temporary.constData(), 0);
    return linked;
}

// Reads the key after checking the folder and the file; creates them when asked to.
bool readKey(const Keyring &ring, bool create, Key &key)
{
    if (ring.folder.isEmpty())
        return false;
    // Owner, type and mode are checked on open descriptors, not paths, so the file that was
    // checked is the file that is read. A mismatch fails and is not repaired.
    Fd folder(openFolder(ring, create));
    struct stat info {};
    if (folder.fd < 0 || ::fstat(folder.fd, &info) != 0 || !S_ISDIR(info.st_mode)
        || !ownedWithMode(info, ring.owner, 0700))
        return false;
    Fd file(::openat(folder.fd, keyName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd < 0 && errno == ENOENT && create) {
        if (!createKey(folder.fd))
            return false;
        file.fd = ::openat(folder.fd, keyName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)
        || !ownedWithMode(info, ring.owner, 0600) || info.st_size != keySize)
        return false;
    return ::read(file.fd, key.bytes.data(), keySize) == keySize;
}

const unsigned char *bytesOf(const QByteArray &array)
{
    return reinterpret_cast<const unsigned char *>(array.constData());
}

unsigned char *bytesOf(QByteArray &array)
{
    return reinterpret_cast<unsigned char *>(array.data());
}

// AES-256-GCM over size bytes from in to out, bound to the owner; encrypting writes the
// tag, decrypting checks it.
bool seal(bool encrypt, const Key &key, const Owner &owner, const unsigned char *nonce, const unsigned char *in,
          int size, unsigned char *out, unsigned char *tag)
{
    const QByteArray aad = associatedData(owner);
    const int mode = encrypt ? 1 : 0;
    Cipher ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    // The order matters: the nonce length is set before key and nonce are loaded, and the
    // associated data goes in with no output buffer before the payload. When decrypting, the
    // expected tag must be set before the final call, which verifies it; when encrypting, the tag
    // exists after that call.
    return ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, mode) == 1
           && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1
           && EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce, mode) == 1
           && EVP_CipherUpdate(ctx.get(), nullptr, &length, bytesOf(aad), aad.size()) == 1
           && EVP_CipherUpdate(ctx.get(), out, &length, in, size) == 1
           && (encrypt || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag) == 1)
           && EVP_CipherFinal_ex(ctx.get(), out + length, &finalLength) == 1 && length + finalLength == size
           && (!encrypt || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, tag) == 1);
}

} // namespace

Keyring systemKeyring()
{
    Keyring ring;
    ring.owner.uid = static_cast<uint>(::geteuid());
    ring.owner.machineId = machineId();
    const QString home = Platform::homeFolder();
    if (!home.isEmpty())
        ring.folder = QDir(home).filePath(QStringLiteral(".local/share/quilbex-keys"));
    return ring;
}

Keyring keyring()
{
    {
        // The lock covers the copy of the installed ring and is released before systemKeyring
        // reads files. Installing a ring with an empty folder brings the system one back.
        QMutexLocker locker(&ringLock);
        if (!installed().folder.isEmpty())
            return installed();
    }
    return systemKeyring();
}

void setKeyring(const Keyring &ring)
{
    QMutexLocker locker(&ringLock);
    installed() = ring;
}

QString keyFile(const Keyring &ring)
{
    return ring.folder.isEmpty() ? QString() : QDir(ring.folder).filePath(QLatin1String(keyName));
}

bool protect(const QByteArray &plain, QByteArray &blob, const Keyring &ring)
{
    // Cleared first, so a failure leaves blob empty. It must not be the same object as plain,
    // whose content would be lost here.
    blob.clear();
    if (plain.size() > INT_MAX - blobOverhead)
        return false;
    Key key;
    if (!readKey(ring, true, key))
        return false;
    QByteArray out(blobOverhead + plain.size(), '\0');
    unsigned char *nonce = bytesOf(out) + 1;
    unsigned char *cipherText = nonce + nonceSize;
    out[0] = blobVersion;
    // Each call draws a new nonce, because GCM breaks down when one repeats under the same key.
    // Equal plaintexts therefore give different blobs.
    if (RAND_bytes(nonce, nonceSize) != 1
        || !seal(true, key, ring.owner, nonce, bytesOf(plain), plain.size(), cipherText, cipherText + plain.size()))
        return false;
    blob = out;
    return true;
}

bool unprotect(const QByteArray &blob, QByteArray &plain, const Keyring &ring)
{
    wipe(plain);
    // A blob of exactly 29 bytes passes and stands for an empty plaintext.
    if (blob.size() < blobOverhead || blob.at(0) != blobVersion)
        return false;
    Key key;
    if (!readKey(ring, false, key))
        return false;
    const unsigned char *nonce = bytesOf(blob) + 1;
    const unsigned char *cipherText = nonce + nonceSize;
    const int size = blob.size() - blobOverhead;
    std::array<unsigned char, tagSize> tag{}; // the cipher takes the expected tag as writable memory
    std::copy(cipherText + size, cipherText + size + tagSize, tag.begin());
    QByteArray out(size, '\0');
    if (!seal(false, key, ring.owner, nonce, cipherText, size, bytesOf(out), tag.data())) {
        // Decryption writes its output before the tag is verified, so a failed check can leave
        // unverified text in out.
        wipe(out);
        return false;
    }
    plain = out;
    return true;
}

void wipe(QByteArray &bytes)
{
    // On a shared buffer, data() would first make a copy and the cleansing would hit that copy, so
    // shared content is just released and lives on with its other holders. OPENSSL_cleanse is used
    // because a plain memset before a release may be optimised away.
    if (bytes.isDetached() && !bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

void wipe(QString &text)
{
    // The size counts UTF-16 units of two bytes, so it is multiplied to cover the whole buffer.
    if (text.isDetached() && !text.isEmpty())
        OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

} // namespace DataProtect
