// FileNameCodec: converts file names between QString and the system's bytes (QFile::encodeName
// and decodeName, Qt's directory listings, every local 8-bit text) without loss in a UTF-8
// locale. Qt's own UTF-8 codec turns every byte of an invalid sequence into U+FFFD, so a file
// named in a legacy code page (KOI8-R, Shift-JIS: archives made on older systems hold such
// names) could neither be created under its own bytes nor found again by a name read from a
// listing, and two such names would fall onto one. This codec is UTF-8 for every valid sequence
// and maps each byte of an invalid one to the lone surrogate U+DC80 to U+DCFF and back, so any
// byte string survives the way into a QString and out again.
#ifndef KW_UPDATER_FILES_FILENAMECODEC_H
#define KW_UPDATER_FILES_FILENAMECODEC_H

#include <QTextCodec>

class FileNameCodec : public QTextCodec
{
public:
    // Makes the codec the one for the locale when the locale's is UTF-8; does nothing in any
    // other locale. Any thread, any number of times. Qt keeps the codec until the process ends.
    static void install();

    QByteArray name() const override;
    int mibEnum() const override;

protected:
    QString convertToUnicode(const char *in, int length, ConverterState *state) const override;
    QByteArray convertFromUnicode(const QChar *in, int length,
                                  ConverterState *state) const override;

private:
    FileNameCodec() = default;
};

#endif // KW_UPDATER_FILES_FILENAMECODEC_H
