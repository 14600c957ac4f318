/* A device link library that lacks every operation but one. */
int build_server(void)
{
    return -1;
}
