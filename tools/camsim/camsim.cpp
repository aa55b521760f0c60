// Camera simulator (video side, commands and sound arrive in their changes).
namespace camsim {}
