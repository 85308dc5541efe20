// Reading AES items (WinZip AE-x): the stage that stands in front of the
// stored or deflated data in place of the traditional cipher. Salt and
// verifier come first, the authentication code after the data.
#include <openssl/crypto.h>

#include "archiver/Arkiva.h"
#include "reading/ItemReader.h"

void TItemReader::SetUpAes(const std::vector<uint8_t>& LocalExtra) {
    if (!FindAesInfo(item_.ExtraBlocks, aesInfo_) && !FindAesInfo(LocalExtra.data(), LocalExtra.size(), aesInfo_))
        throw EAKException::WithText(55, nullptr, "Unsupported encryption: AES item without a readable 0x9901 block");
    aes_ = std::make_unique<TAKAesCipher>(aesInfo_.Strength);
    method_ = aesInfo_.Method;
    encrypted_ = true;
    crcNeeded_ = aesInfo_.ChecksCrc();
}

bool TItemReader::BeginAes() {
    const int64_t salt = aesInfo_.SaltLength();
    dataSize_ -= aesInfo_.Overhead();
    if (dataSize_ < 0)
        return false;
    // Read once, across a volume end if need be, and checked again for
    // every password offered.
    uint8_t header[16 + AesVerifierLength];
    if (!ReadSpanned(header, salt + AesVerifierLength))
        return false;
    while (!aes_->CheckPassword(archiver_.Password(), header, header + salt))
        if (!AskPassword())
            return false;
    return true;
}

bool TItemReader::EndAes() {
    // Cancelled before the end: the size check decides.
    if (consumed_ < dataSize_)
        return true;
    uint8_t stored[AesMacLength];
    uint8_t computed[AesMacLength];
    if (!ReadSpanned(stored, AesMacLength))
        return false;
    aes_->Final(computed);
    // The verifier passed, so a changed byte is the likely cause; a wrong
    // password that happened to pass it (one in 65,536) ends here too. The
    // output goes either way, ExtractCorruptedFiles or not: it may be noise.
    if (CRYPTO_memcmp(stored, computed, AesMacLength) != 0)
        throw EAKException(8, &archiver_, {},
                           "authentication code mismatch: the data were changed or the password is wrong");
    return true;
}
