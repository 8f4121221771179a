#include "launcher/InstanceManager.h"
#include "launcher/Session.h"

bool InstanceManager::IsInstanceInstalled(int id) {
    return IsProductCodeInstalled(GetInstanceProductCode(id));
}
