/*
 * Preloaded into the Wine server of a narrated Windows run (LD_PRELOAD): a
 * socket bound to every IPv4 or IPv6 interface is bound to the loopback
 * instead. Wine's server makes the sockets of the Windows programs it serves,
 * and Debian's gdbserver.exe (gdb 10.1) binds its port on every interface,
 * whatever host it is given; with this, nothing from outside the machine can
 * reach the debug server. Other bind calls pass through unchanged.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

typedef int bind_function(int, const struct sockaddr *, socklen_t);

int bind(int socket, const struct sockaddr *address, socklen_t length)
{
    static bind_function *real_bind;
    if (real_bind == NULL) {
        real_bind = (bind_function *)dlsym(RTLD_NEXT, "bind");
    }
    if (address != NULL && address->sa_family == AF_INET && length >= sizeof(struct sockaddr_in)) {
        struct sockaddr_in ipv4;
        memcpy(&ipv4, address, sizeof ipv4);
        if (ipv4.sin_addr.s_addr == htonl(INADDR_ANY)) {
            ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return real_bind(socket, (const struct sockaddr *)&ipv4, sizeof ipv4);
        }
    } else if (address != NULL && address->sa_family == AF_INET6 && length >= sizeof(struct sockaddr_in6)) {
        struct sockaddr_in6 ipv6;
        memcpy(&ipv6, address, sizeof ipv6);
        if (memcmp(&ipv6.sin6_addr, &in6addr_any, sizeof in6addr_any) == 0) {
            ipv6.sin6_addr = in6addr_loopback;
            return real_bind(socket, (const struct sockaddr *)&ipv6, sizeof ipv6);
        }
    }
    return real_bind(socket, address, length);
}
