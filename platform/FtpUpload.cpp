/*
 * Moves one file to or from an FTP server through libcurl, each call with a handle of its own and
 * blocking until the transfer ends. Both directions build the address part by part with curl's URL
 * interface, set credentials and time limits, and then perform the transfer. A download collects
 * its data in memory through OnData, while an upload lets curl read from an open file. OnProgress
 * links both to the caller's abort flag. A transfer that fails gives false and a text.
 */
#include "platform/FtpUpload.h"

#include <cctype>
#include <cstdio>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace quarn {

namespace {

// Curl's global set-up has to come before the first handle; call_once makes simultaneous first
// transfers wait for it instead of racing.
void InitCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Curl calls this repeatedly during a transfer and gives up with an error when it returns
// non-zero. A null flag means the caller wants no abort, so the transfer goes on.
int OnProgress(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* flag = static_cast<const std::atomic<bool>*>(abort);
    return flag && flag->load() ? 1 : 0;
}

// A remote name is one plain file name: no folders, nothing the URL would read.
bool IsPlainName(const std::string& name)
{
    // "report-1.zip" passes; "a/b.zip", "my file.zip" and ".." do not.
    if (name.empty() || name == "." || name == "..")
        return false;
    // isalnum is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the cast.
    for (const char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

// Curl hands over the data in pieces; a return other than the piece's length would end the
// transfer as a write error.
size_t OnData(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

} // namespace

bool FtpDownload(const TFtpTarget& target, const std::string& remotePath, std::string& bytes, std::string& error,
                 bool& loginRefused, const std::atomic<bool>* abort)
{
    error.clear();
    bytes.clear();
    loginRefused = false;
    InitCurl();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
    if (!curl || !url) {
        error = "no transfer could be made";
        return false;
    }
    curl_url_set(url.get(), CURLUPART_SCHEME, "ftp", 0);
    if (target.Host.empty() || curl_url_set(url.get(), CURLUPART_HOST, target.Host.c_str(), 0) != CURLUE_OK) {
        error = "not a host name: " + target.Host;
        return false;
    }
    curl_url_set(url.get(), CURLUPART_PORT, std::to_string(target.Port).c_str(), 0);
    // Encoded, so that a path naming another drive's folders reaches the server unchanged.
    curl_url_set(url.get(), CURLUPART_PATH, ("/" + remotePath).c_str(), CURLU_URLENCODE);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_CURLU, url.get());
    // Gives the server the whole path in one command instead of changing into each folder first.
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &bytes);
    curl_easy_setopt(c, CURLOPT_USERNAME, target.User.empty() ? "anonymous" : target.User.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, target.Password.c_str());
    curl_easy_setopt(c, CURLOPT_FTPPORT, nullptr); // passive
    // Keeps curl from using signals for its timeouts, which do not go well with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(target.ConnectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(target.TimeoutMs));
    // The progress callback runs only with this switched off; otherwise the abort flag would not
    // be looked at.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort));
    const CURLcode result = curl_easy_perform(c);
    if (result != CURLE_OK) {
        loginRefused = result == CURLE_LOGIN_DENIED;
        error = curl_easy_strerror(result);
        // Drops the part that arrived before the failure, so the caller does not take half a file
        // for a whole one.
        bytes.clear();
        return false;
    }
    return true;
}

bool FtpUpload(const TFtpTarget& target, const std::string& localPath, const std::string& remoteName, std::string& error,
               const std::atomic<bool>* abort)
{
    error.clear();
    if (target.Host.empty() || !IsPlainName(remoteName)) {
        error = "no server or an unusable file name";
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(localPath.c_str(), "rb"), std::fclose);
    if (!file) {
        error = "cannot read " + localPath;
        return false;
    }
    InitCurl();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        error = "no transfer could be made";
        return false;
    }
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
    curl_url_set(url.get(), CURLUPART_SCHEME, "ftp", 0);
    if (curl_url_set(url.get(), CURLUPART_HOST, target.Host.c_str(), 0) != CURLUE_OK) {
        error = "not a host name: " + target.Host;
        return false;
    }
    curl_url_set(url.get(), CURLUPART_PORT, std::to_string(target.Port).c_str(), 0);
    // Needs no encoding, unlike the download's path, because IsPlainName has already turned away
    // names with special characters.
    curl_url_set(url.get(), CURLUPART_PATH, ("/" + remoteName).c_str(), 0);

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_CURLU, url.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    // No read function is set, so curl uses fread, which needs an open FILE* here; it stays open
    // until the transfer is over.
    curl_easy_setopt(c, CURLOPT_READDATA, file.get());
    curl_easy_setopt(c, CURLOPT_USERNAME, target.User.empty() ? "anonymous" : target.User.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, target.Password.c_str());
    curl_easy_setopt(c, CURLOPT_FTPPORT, nullptr); // passive
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(target.ConnectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(target.TimeoutMs));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort));
    const CURLcode result = curl_easy_perform(c);
    if (result != CURLE_OK) {
        error = curl_easy_strerror(result);
        return false;
    }
    return true;
}

} // namespace quarn
