// Asio's and Beast's own compiled code, built once here rather than inline in
// the server's file: the two compile side by side, and the server's file,
// edited far more often, rebuilds faster.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
