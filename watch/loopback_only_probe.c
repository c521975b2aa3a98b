/*
 * A server for trying loopback_only.c outside Wine, run with the library
 * preloaded (watch/check_loopback_only.sh): it binds a TCP socket to every
 * interface of the family its argument names (ipv4 or ipv6), as
 * gdbserver.exe asks Wine's server to, listens, and prints where it is bound. Then, once a line arrives on standard input, it accepts
 * as Wine's server does (non-blocking), so that every connection made
 * meanwhile is waiting in the queue, and for each connection that it is
 * handed prints what that connection sent; it ends once no connection has
 * come for a second. Its output:
 *   bound ADDRESS PORT
 *   accepted BYTES
 * where BYTES is what arrived within half a second, as hexadecimal.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static void print_what_arrives(int connection)
{
    struct pollfd readable = {connection, POLLIN, 0};
    unsigned char bytes[4096];
    ssize_t got = 0;
    if (poll(&readable, 1, 500) == 1) {
        got = read(connection, bytes, sizeof bytes);
    }
    printf("accepted ");
    for (ssize_t i = 0; i < got; i++) {
        printf("%02x", bytes[i]);
    }
    printf("\n");
    fflush(stdout);
}

int main(int argc, char **argv)
{
    int ipv6 = argc == 2 && strcmp(argv[1], "ipv6") == 0;
    struct sockaddr_storage address = {0};
    struct sockaddr_in *ipv4_address = (struct sockaddr_in *)&address;
    struct sockaddr_in6 *ipv6_address = (struct sockaddr_in6 *)&address;
    socklen_t length = ipv6 ? sizeof *ipv6_address : sizeof *ipv4_address;
    char text[INET6_ADDRSTRLEN];
    char line[16];
    int server = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (argc != 2 || (!ipv6 && strcmp(argv[1], "ipv4") != 0)) {
        fprintf(stderr, "usage: loopback_only_probe ipv4|ipv6\n");
        return 2;
    }
    if (ipv6) {
        ipv6_address->sin6_family = AF_INET6;
        ipv6_address->sin6_addr = in6addr_any;
    } else {
        ipv4_address->sin_family = AF_INET;
        ipv4_address->sin_addr.s_addr = htonl(INADDR_ANY);
    }
    if (server < 0 || bind(server, (struct sockaddr *)&address, length) != 0 || listen(server, 512) != 0 ||
        getsockname(server, (struct sockaddr *)&address, &length) != 0) {
        perror("loopback_only_probe");
        return 1;
    }
    if (ipv6) {
        inet_ntop(AF_INET6, &ipv6_address->sin6_addr, text, sizeof text);
    } else {
        inet_ntop(AF_INET, &ipv4_address->sin_addr, text, sizeof text);
    }
    printf("bound %s %u\n", text, ntohs(ipv6 ? ipv6_address->sin6_port : ipv4_address->sin_port));
    fflush(stdout);
    if (fgets(line, sizeof line, stdin) == NULL) {
        return 1;
    }
    for (;;) {
        struct pollfd waiting = {server, POLLIN, 0};
        int connection;
        if (poll(&waiting, 1, 1000) != 1) {
            return 0;
        }
        connection = accept4(server, NULL, NULL, SOCK_CLOEXEC);
        if (connection >= 0) {
            print_what_arrives(connection);
            close(connection);
        }
    }
}
