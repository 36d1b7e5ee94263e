// The reading of a piece with GMime: its parser is used for structure only,
// and each piece it reads is compared with the list's text by the caller.
#include <gmime/gmime.h>

#include "stdmsg/addrpiece.h"

namespace kx {

namespace {

// GMime's objects are reference counted; this one is dropped with its owner.
class gmimelist {
 public:
  explicit gmimelist(std::string_view text) {
    g_mime_init();  // once for the process: later calls return at once
    std::string terminated(text);
    list_ = internet_address_list_parse(nullptr, terminated.c_str());
  }
  ~gmimelist() {
    if (list_ != nullptr) g_object_unref(list_);
  }
  gmimelist(const gmimelist&) = delete;
  gmimelist& operator=(const gmimelist&) = delete;

  // The addresses of the list's mailboxes, those inside groups included.
  std::vector<std::string> addresses() const {
    std::vector<std::string> addrs;
    collect(list_, &addrs);
    return addrs;
  }

 private:
  static void collect(InternetAddressList* list, std::vector<std::string>* addrs) {
    if (list == nullptr) return;
    int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
      InternetAddress* address = internet_address_list_get_address(list, i);
      if (INTERNET_ADDRESS_IS_GROUP(address)) {
        collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), addrs);
      } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
        const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
        addrs->emplace_back(addr != nullptr ? addr : "");
      }
    }
  }

  InternetAddressList* list_ = nullptr;
};

}  // namespace

std::vector<std::string> gmimepiece(std::string_view piece) { return gmimelist(piece).addresses(); }

}  // namespace kx
