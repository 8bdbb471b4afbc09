#pragma once
// Base of the room modules' public interfaces.
#include <string>

namespace qorin {
namespace zmt {

class IRoom;
class IMUserManager;

class IModule {
 public:
  // The module's room, and the room's participant list.
  virtual IRoom* getRoom() = 0;
  virtual IMUserManager* getUserManager() = 0;
  virtual bool isSelfUser(const std::string& userId) = 0;
  virtual bool isSelfDevice(const std::string& deviceId) = 0;
  // The user id before the last '_' of a device id.
  virtual std::string getOwnerId(const std::string& deviceId) = 0;
  virtual const std::string& getOwnerName(const std::string& deviceId) = 0;

 protected:
  virtual ~IModule() {}
};

}  // namespace zmt
}  // namespace qorin
