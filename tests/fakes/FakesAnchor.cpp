// Keeps the test-double library non-empty while its pieces are added.
namespace fakes {
int anchor = 0;
}
