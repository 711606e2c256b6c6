declare const __WOBBLET_CONTAINER_KEY__: string;
